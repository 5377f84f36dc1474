// Writes the save cycle as pgbench scripts: the member lookup, the club lookup, the insert in
// its exactly-once transaction and the refresh of the archer's list, with the data module's own
// statement texts (the live query as our layer sends it, key column first). One script per
// archer, so that no archer's list grows without bound during a run; pgbench picks among them.
//   bench_savecycle SETTINGS.ini OUTDIR [ARCHERS]
// OUTDIR gets cycle-N.sql and defines (one NAME=VALUE a line, for pgbench -D).
#include "data/dtmVnos.h"
#include "data/statements.h"
#include "platform/db/error.h"
#include "platform/db/sqlparameters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>

namespace {

// The pgbench variable that carries a statement's parameter; %1 is the archer's number.
QString variableFor(const QString& parameter)
{
    const QString p = parameter.toUpper();
    if (p == "KLUB" || p == "KLU")
        return QStringLiteral("klu_%1");
    if (p == "CLAN" || p == "CLA")
        return QStringLiteral("cla_%1");
    if (p == "CLAIME")
        return QStringLiteral("priimekime"); // what the member lookup gave (\gset)
    if (p == "KLUNAZ")
        return QStringLiteral("klunaz");
    if (p == "SKUZAD" || p == "REZUVR")
        return p.toLower(); // \set at random
    return p;               // the same for every archer (-D)
}

// The statement with its parameters as pgbench variables; pgbench sends them as $n again.
QString forPgbench(const db::PositionalStatement& positional, int archer)
{
    static const QRegularExpression number(QStringLiteral("\\$(\\d+)"));
    QString out;
    qsizetype at = 0;
    for (auto it = number.globalMatch(positional.text); it.hasNext();) {
        const auto m = it.next();
        out += positional.text.mid(at, m.capturedStart() - at);
        QString variable = variableFor(positional.names[m.captured(1).toInt() - 1]);
        if (variable.contains(u'%'))
            variable = variable.arg(archer);
        out += u':' + variable;
        at = m.capturedEnd();
    }
    return out + positional.text.mid(at);
}

QString forPgbench(const QStringList& lines, int archer)
{
    return forPgbench(db::toPositional(statements::text(lines)), archer);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_savecycle SETTINGS.ini OUTDIR [ARCHERS]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    const int archers = argc > 3 ? std::clamp(atoi(argv[3]), 1, 128) : 128; // pgbench takes 128 scripts
    try {
        TdmVnos dm(QString::fromLocal8Bit(argv[1]));
        dm.DataModuleCreate();

        // Men (the report's category is a men's one) whose card is unique and whose club exists,
        // spread over the register.
        db::Query pick(dm.DBISAMSession, QStringLiteral("pick"));
        pick.setSql({"SELECT c.ClaKlu, c.ClaSif FROM lz04cla c JOIN lz03klu k ON k.KluDrz = 'SVN' AND k.KluSif = c.ClaKlu",
                     "WHERE c.ClaDrz = 'SVN' GROUP BY c.ClaKlu, c.ClaSif HAVING count(*) = 1 AND min(c.ClaSpo) = 'M'",
                     "ORDER BY md5(c.ClaKlu || c.ClaSif) LIMIT :N"});
        pick.setParamInteger(QStringLiteral("N"), archers);
        pick.execute();

        // A competition of the calendar, as the window would take it.
        dm.qryKoledar.setParamText(QStringLiteral("LET"), QStringLiteral("2014"));
        dm.qryKoledar.setParamText(QStringLiteral("DIS"), QStringLiteral("T"));
        dm.qryKoledar.execute();
        dm.qryKoledar.first();
        if (pick.recordCount() == 0 || dm.qryKoledar.recordCount() == 0)
            throw db::Error(db::Error::Statement, QStringLiteral("no archers or no 2014 calendar on this server"));

        // The live query's text as our layer sends it.
        dm.qrySelWebData.setParamText(QStringLiteral("Let"), QStringLiteral("2014"));
        dm.qrySelWebData.setParamText(QStringLiteral("Dis"), QStringLiteral("T"));
        dm.qrySelWebData.setParamText(QStringLiteral("Klu"), pick.fieldText(QStringLiteral("ClaKlu")));
        dm.qrySelWebData.setParamText(QStringLiteral("Cla"), pick.fieldText(QStringLiteral("ClaSif")));
        dm.qrySelWebData.execute();
        // Its text is sent positional already; the parameters' names are those of the statement.
        const db::PositionalStatement refresh{dm.qrySelWebData.sentText(),
                                              db::toPositional(statements::text(statements::qrySelWebData)).names};

        QFile defines(out.filePath(QStringLiteral("defines")));
        if (!defines.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw db::Error(db::Error::Statement, QStringLiteral("cannot write %1").arg(defines.fileName()));
        const db::Dataset& k = dm.qryKoledar;
        const QList<std::pair<QString, QString>> common = {
            {"request_setting", statements::requestSetting},
            {"LET", "2014"},
            {"DIS", "T"},
            {"TIP", k.fieldText(QStringLiteral("KOLTIP"))},
            {"KAT", "MC"},
            {"LSL", "A"},
            {"TEKDOD", k.fieldDate(QStringLiteral("KOLDOD")).toString(Qt::ISODate)},
            {"TEKKRA", k.fieldText(QStringLiteral("KOLKRA"))},
            {"TEKNAZ", k.fieldText(QStringLiteral("KOLNAZ"))},
            {"KATNAZ", "Člani"},
            {"LSLNAZ", "Ukrivljeni lok"},
        };
        for (const auto& [name, value] : common)
            defines.write((name + u'=' + value + u'\n').toUtf8());

        int n = 0;
        for (pick.first(); !pick.eof(); pick.next()) {
            ++n;
            defines.write(QStringLiteral("klu_%1=%2\ncla_%1=%3\n")
                              .arg(n)
                              .arg(pick.fieldText(QStringLiteral("ClaKlu")), pick.fieldText(QStringLiteral("ClaSif")))
                              .toUtf8());
            QFile script(out.filePath(QStringLiteral("cycle-%1.sql").arg(n)));
            if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw db::Error(db::Error::Statement, QStringLiteral("cannot write %1").arg(script.fileName()));
            // The insert goes as the program sends it: one pipelined transaction that first sets
            // the request id the server keeps with the row.
            const QString text =
                QStringLiteral("\\set skuzad random(1, 2160)\n"
                               "\\set rezuvr random(1, 999)\n") +
                forPgbench(statements::qryClani, n) + QStringLiteral("\n\\gset\n") +
                forPgbench(statements::qryKlubi, n) + QStringLiteral("\n\\gset\n") +
                QStringLiteral("\\startpipeline\nBEGIN;\nSELECT set_config(:request_setting, gen_random_uuid()::text, "
                               "true);\n") +
                forPgbench(statements::qryAppWebData, n) + QStringLiteral(";\nCOMMIT;\n\\endpipeline\n") +
                forPgbench(refresh, n) + QStringLiteral(";\n");
            script.write(text.toUtf8());
        }
        dm.DataModuleDestroy();
        std::printf("%d\n", n);
    } catch (const db::Error& e) {
        std::fprintf(stderr, "bench_savecycle: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
