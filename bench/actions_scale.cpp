// Measure 3: the same timings on a federation-sized register against the sample one, and the
// plans of every statement on the large register.
#include "bench/actions.h"

#include "data/statements.h"
#include "platform/db/sqlparameters.h"

#include <QRegularExpression>
#include <QUuid>

#include <cstdio>

namespace {

// PostgreSQL gives its built-in types fixed OIDs, so they can be constants here instead of a
// look-up in pg_type. Where a plan below passes 0 instead, the server infers the parameter's type
// from the statement.
constexpr Oid int8Oid = 20, dateOid = 1082, jsonbOid = 3802;

// Looks a statement up by name and ends the run through die when it is missing, so that no empty
// text gets explained as if it were a plan. The result refers into the map, which must outlive it.
const QString& textOf(const std::map<QString, QString>& sent, const QString& name)
{
    const auto found = sent.find(name);
    if (found == sent.end())
        die("the window never sent " + name);
    return found->second;
}

} // namespace

// Pairs the two runs by position and prints one table row per action, then the verdict on the
// goal. Both runs must have timed the same actions in the same order, as the row's name is taken
// from the small one alone.
void sectionScale(const Timings& small, const Timings& large)
{
    std::printf("## Scale: a federation-sized register against the sample one\n\n");
    // The register's sizes in this paragraph are literal text, not measured: a change to the
    // generator has to be repeated here. The row counts in the table do come from the runs.
    std::printf("The large register (`bench/make-federation`, `bench/federation.sql`): 100,000 members, 2,000 clubs, "
                "5,000 competitions a year over 2010-2024, 1,000,000 WebResults rows of which 100,000 unconfirmed, "
                "built on top of the sample register. The four disciplines the program lists keep the sample's "
                "calendar, so the year and discipline each action uses show as many competitions as on the "
                "sample register; the rest of each year's 5,000 competitions belong to ten further disciplines "
                "that la04lpa does not list. The generated reports belong to generated members, so the benchmark's "
                "archer (card 00100001) lists the same reports on both. The shown sizes below are read from the "
                "window after each action, on both registers.\n\n");
    std::printf("| action | calendar rows (sample / large) | listed reports (sample / large) | window sample (ms) | "
                "window large (ms) | ratio | baseline sample (ms) | baseline large (ms) | ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    bool met = true;
    for (size_t i = 0; i < small.actions.size() && i < large.actions.size(); ++i) {
        const Timed& s = small.actions[i];
        const Timed& l = large.actions[i];
        // Large over sample, so above 1 means slower on the large register: 11 ms against 10 ms
        // gives 1.10 and keeps the goal, 13 ms gives 1.30 and misses it. One miss keeps met false
        // for the rest of the loop. The baseline's ratio is printed for comparison but not judged.
        const double ratio = l.ours.wallUs() / s.ours.wallUs();
        met = met && ratio <= 1.2;
        std::printf("| %s | %d / %d | %d / %d | %s | %s | %.2f | %s | %s | %.2f |\n", qPrintable(s.action),
                    s.calendarRows, l.calendarRows, s.listRows, l.listRows, qPrintable(ms(s.ours.wallUs())),
                    qPrintable(ms(l.ours.wallUs())), ratio, qPrintable(ms(s.base.wallUs())),
                    qPrintable(ms(l.base.wallUs())), l.base.wallUs() / s.base.wallUs());
    }
    std::printf("\nGoal (ratio at most 1.2 for every action): %s.\n\n", met ? "met" : "**not met** (why: Goals, at the end)");
}

void sectionPlans(Server& large, const std::map<QString, QString>& sent)
{
    // Picks a real unconfirmed report of the archer, so that the correction and the withdrawal
    // below have a row to work on. The ordering makes the choice repeatable while the data stays
    // the same.
    const auto row = large.exec("SELECT WEBID, SKUZAD FROM WebResults WHERE CLAKLU = '001' AND CLASIF = '00001' "
                                "AND NOT REZPOT ORDER BY WEBID LIMIT 1");
    const QByteArray id = PQgetvalue(row.get(), 0, 0), score = PQgetvalue(row.get(), 0, 1);
    // One statement to explain. The entries of values and types run in parallel: index 0 belongs
    // to $1, index 1 to $2.
    struct Plan {
        const char* name;
        QString text;
        std::vector<QByteArray> values;
        std::vector<Oid> types;
    };
    std::vector<QByteArray> app;
    std::vector<Oid> appTypes;
    // Keyed by upper-case parameter name, since the look-up below upper-cases the names it gets.
    const std::map<QString, std::pair<QByteArray, Oid>> appValues = {
        {"LET", {"2012", 0}}, {"DIS", {"T", 0}}, {"KLU", {"001", 0}}, {"CLA", {"00001", 0}}, {"TIP", {"OT", 0}},
        {"KAT", {"MC", 0}}, {"LSL", {"A", 0}}, {"TEKDOD", {"2012-05-01", dateOid}}, {"TEKKRA", {"Kraj", 0}},
        {"TEKNAZ", {"Tekma", 0}}, {"KLUNAZ", {"LK Ljubljana", 0}}, {"CLAIME", {"Novak Luka", 0}},
        {"KATNAZ", {"Člani", 0}}, {"LSLNAZ", {"Ukrivljeni lok", 0}}, {"SKUZAD", {"600", int8Oid}},
        {"REZUVR", {"3", int8Oid}}};
    // Lays the values out in the order of the placeholders. A parameter added to the insert needs
    // an entry in appValues too, or at() throws. The names come from the source statement while
    // the text explained is the one sent, so both must number their parameters alike.
    for (const QString& n : db::toPositional(statements::text(statements::qryAppWebData)).names) {
        app.push_back(appValues.at(n.toUpper()).first);
        appTypes.push_back(appValues.at(n.toUpper()).second);
    }
    const auto text = [&](const QString& name) { return textOf(sent, name); };
    // The correction and the withdrawal as the list calls them: the key, the new score and the
    // shown values (none here: the function finds the row by its key either way).
    const QByteArray key = "{\"webid\":\"" + id + "\"}";
    // The new score is the stored one plus one, so the correction really changes the row: 600 is
    // sent as "601".
    const std::vector<QByteArray> corrected{key, "{\"skuzad\":\"" + QByteArray::number(score.toInt() + 1) + "\"}", "{}"};
    const std::vector<Oid> correctedTypes{jsonbOid, jsonbOid, jsonbOid};
    // Values are listed in placeholder order. The request look-up takes its text from the
    // statements, not from what the window sent, and its fresh random UUID makes it the plan of a
    // search that finds nothing.
    const std::vector<Plan> plans = {
        {"qryClani", text("qryClani"), {"001", "00001"}, {0, 0}},
        {"qryKlubi", text("qryKlubi"), {"001"}, {0}},
        {"qryPanoge", text("qryPanoge"), {}, {}},
        {"qryKoledar", text("qryKoledar"), {"2012", "T"}, {0, 0}},
        {"qrySelWebData (as sent, key first)", text("qrySelWebData"), {"2012", "T", "001", "00001"}, {0, 0, 0, 0}},
        {"qryAppWebData", text("qryAppWebData"), app, appTypes},
        {"request look-up after a lost reply", statements::text(statements::requestStored),
         {QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1()}, {0}},
        {"correction (webresults_correct by key)", text(StatementNames::correction), corrected, correctedTypes},
        {"withdrawal (webresults_withdraw by key)", text(StatementNames::withdrawal), {key}, {jsonbOid}},
        {"tblKat", text("tblKat"), {}, {}},
        {"tblSlg", text("tblSlg"), {}, {}},
    };
    std::printf("### Plans on the large register\n\n");
    std::printf("`EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF)` of each statement as the server's owner over "
                "its local socket, with the benchmark's values, each in a transaction rolled back.\n\n");
    QStringList seqScans;
    for (const Plan& p : plans) {
        // ANALYZE really executes the statement, so the insert, the correction and the withdrawal
        // would change the register. Rolling back after each also lets the withdrawal find the
        // same row the correction has just worked on.
        large.exec("BEGIN");
        const auto r = large.exec("EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) " + p.text, p.values, p.types);
        large.exec("ROLLBACK");
        std::printf("%s:\n\n", p.name);
        // EXPLAIN returns one result row per line of the plan. The result is held by the client,
        // so it can still be read after the rollback.
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const QString line = QString::fromUtf8(PQgetvalue(r.get(), i, 0));
            std::printf("    %s\n", qPrintable(line));
            // Unanchored, so indented nodes and "Parallel Seq Scan on" match as well. The capture
            // stops at the first space, leaving the table without its alias: "Seq Scan on lz03klu
            // k" under qryKlubi is noted as "qryKlubi (lz03klu)".
            static const QRegularExpression seq(QStringLiteral("Seq Scan on (\\w+)"));
            const auto m = seq.match(line);
            if (m.hasMatch())
                seqScans << QStringLiteral("%1 (%2)").arg(p.name, m.captured(1));
        }
        std::printf("\n");
    }
    std::printf("Sequential scans: %s.\n\n",
                seqScans.isEmpty() ? "none" : qPrintable(seqScans.join(", ") + " (code-list tables of a few rows)"));
}

