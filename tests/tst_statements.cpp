// The data module's statements and declared fields, held against the lines they must be: an
// edit of a single blank, a name or a width fails here. No server is needed.
#include "data/dtmVnos.h"
#include "data/statements.h"

#include <QTest>

#include <algorithm>

namespace {

// Only a text field carries its width in the result: a Text field of size 20 gives "text(20)",
// while the other types give the bare word whatever their size holds.
QString kind(const db::FieldDef& f)
{
    // There is no default branch, so a field type without a case of its own falls through to the
    // empty string after the switch.
    switch (f.type) {
    case db::FieldType::Text:
        return QStringLiteral("text(%1)").arg(f.size);
    case db::FieldType::Integer:
        return QStringLiteral("integer");
    case db::FieldType::Boolean:
        return QStringLiteral("boolean");
    case db::FieldType::Date:
        return QStringLiteral("date");
    case db::FieldType::Float:
        return QStringLiteral("float");
    }
    // An unlisted type leaves the entry as the name and a trailing blank, which equals no expected
    // entry, so the comparison fails instead of passing unnoticed.
    return {};
}

// The fields a closed dataset declares, as "name kind".
QStringList declared(const db::Dataset& d)
{
    QStringList fields;
    // Index order is kept, so the comparison also fails when two fields merely change places. A
    // Text field LpaNaz of size 20 becomes "LpaNaz text(20)".
    for (int i = 0; i < d.fieldCount(); ++i)
        fields << d.field(i).name + u' ' + kind(d.field(i));
    return fields;
}

// Finds a query by the name it reports at run time, which lets a data row's tag select the object
// to test. The reference points into dm and must not outlive it.
db::Query& query(TdmVnos& dm, const QString& name)
{
    // A query added to the data module has to be added here too before a row can name it.
    for (db::Query* q : {&dm.qryClani, &dm.qryKlubi, &dm.qryPanoge, &dm.qryKoledar, &dm.qrySelWebData,
                         &dm.qryAppWebData})
        if (q->name() == name)
            return *q;
    // qFatal ends the whole program, so no return follows; a mistyped row tag stops the run here
    // instead of failing one row.
    qFatal("no query %s", qPrintable(name));
}

// Tries the two tables first and leaves every other name to query(), which aborts on one it
// doesn't know. The base class reference lets declaredFields() treat tables and queries alike.
db::Dataset& dataset(TdmVnos& dm, const QString& name)
{
    if (name == dm.tblKat.name())
        return dm.tblKat;
    if (name == dm.tblSlg.name())
        return dm.tblSlg;
    return query(dm, name);
}

} // namespace

// Qt Test calls each _data slot first and then runs the slot of the same name once per row. The
// row tags are more than labels: the tests look up the query or table by them, so a tag must equal
// the object's name() exactly.
class TestStatements : public QObject {
    Q_OBJECT
private slots:
    void statementLines_data();
    void statementLines();
    void declaredFields_data();
    void declaredFields();
    void tables();
};

void TestStatements::statementLines_data()
{
    QTest::addColumn<QStringList>("module"); // the statement the data module holds
    QTest::addColumn<QStringList>("lines");  // the lines it must be

    // The first value comes from the constant in statements, the second is written out by hand, so
    // that a change to the constant can't change the expectation with it.
    QTest::newRow("qryClani") << statements::qryClani
                              << QStringList{"SELECT",
                                             "  ClaPri + ' ' + ClaIme as PriimekIme,",
                                             "  ClaSpo",
                                             "FROM lz04cla",
                                             "WHERE ( ClaDrz='SVN' ) and ( ClaKlu=:KLUB ) and ( ClaSif=:CLAN )"};
    QTest::newRow("qryKlubi") << statements::qryKlubi
                              << QStringList{"SELECT", "  KluNaz", "FROM lz03klu",
                                             "WHERE ( KluDrz='SVN' ) and ( KluSif=:KLUB )"};
    QTest::newRow("qryPanoge") << statements::qryPanoge
                               << QStringList{"SELECT", " LpaSif,", " LpaNaz", "FROM la04lpa"};
    QTest::newRow("qryKoledar") << statements::qryKoledar
                                << QStringList{"SELECT",
                                               " KOLDOD,",
                                               " KOLDDO,",
                                               " KOLTIP,",
                                               " KOLKRA,",
                                               " KOLNAZ,",
                                               " TLTNAZ",
                                               "FROM lb01kolSel",
                                               "LEFT OUTER JOIN la06tlt",
                                               "ON ( KOLLPA = TLTLPA ) and ( KOLTIP = TLTZAP )",
                                               "WHERE ( KolLet=:LET ) and ( KolLpa=:DIS )"};
    // The blank after SELECT and the two blanks before some closing brackets belong to the
    // expected text; tidying them here makes the row fail.
    QTest::newRow("qrySelWebData") << statements::qrySelWebData
                                   << QStringList{"SELECT ",
                                                  " KOLDOD,",
                                                  " KOLKRA,",
                                                  " RTENAZ,",
                                                  " KATNAZ,",
                                                  " LSLNAZ,",
                                                  " SKUZAD,",
                                                  " REZUVR,",
                                                  " REZPOT",
                                                  "FROM WebResults",
                                                  "WHERE",
                                                  " ( KOLZAP = '999' ) and",
                                                  " ( KOLLET = :Let  ) and",
                                                  " ( KOLLPA = :Dis  ) and",
                                                  " ( CLAKLU = :Klu  ) and",
                                                  " ( CLASIF = :Cla  ) and",
                                                  " ( not REZPOT )"};
    QTest::newRow("qryAppWebData") << statements::qryAppWebData
                                   << QStringList{"INSERT into WebResults",
                                                  "VALUES (",
                                                  ":LET,",
                                                  ":DIS,",
                                                  "'999',            /* ZAP */",
                                                  "'999',            /* RTE */",
                                                  ":KLU,",
                                                  ":CLA,",
                                                  ":TIP,",
                                                  ":KAT,",
                                                  ":LSL,",
                                                  ":TEKDOD,",
                                                  ":TEKKRA,",
                                                  ":TEKNAZ,",
                                                  ":KLUNAZ,",
                                                  ":CLAIME,",
                                                  ":KATNAZ,",
                                                  ":LSLNAZ,",
                                                  ":SKUZAD,",
                                                  ":REZUVR,",
                                                  "False,            /* REZPOT */",
                                                  "False             /* TMPPOT */",
                                                  ")"};
}

void TestStatements::statementLines()
{
    QFETCH(QStringList, module);
    QFETCH(QStringList, lines);
    // Line by line, so that a failure names the line.
    for (qsizetype i = 0; i < std::min(module.size(), lines.size()); ++i)
        QCOMPARE(module[i], lines[i]);
    // The loop stops at the shorter list, so a missing or extra line at the end shows only here:
    // with 5 lines against 4, the first four match and the sizes differ. Checking the size last
    // lets a differing line be reported first.
    QCOMPARE(module.size(), lines.size());
    // The query of that name holds exactly these lines.
    TdmVnos dm(QStringLiteral("/nonexistent/connection.ini"));
    // The checks above see only the constant. This one catches a query that was given another
    // query's statement or altered it.
    QCOMPARE(query(dm, QString::fromLatin1(QTest::currentDataTag())).sql(), lines);
}

void TestStatements::declaredFields_data()
{
    QTest::addColumn<QStringList>("fields");

    // An empty list is a real expectation: the query selects two columns but must declare no
    // fields while closed.
    QTest::newRow("qryClani") << QStringList{};
    QTest::newRow("qryKlubi") << QStringList{};
    QTest::newRow("qryPanoge") << QStringList{"LpaSif text(1)", "LpaNaz text(20)"};
    // The six fields stand in the order of the columns in the query's SELECT.
    QTest::newRow("qryKoledar") << QStringList{"KOLDOD date",       "KOLDDO date",       "KOLTIP text(2)",
                                               "KOLKRA text(30)",   "KOLNAZ text(40)",   "TLTNAZ text(40)"};
    QTest::newRow("qrySelWebData") << QStringList{"KOLDOD date",     "KOLKRA text(30)", "RTENAZ text(40)",
                                                  "KATNAZ text(30)", "LSLNAZ text(30)", "SKUZAD integer",
                                                  "REZUVR integer",  "REZPOT boolean"};
    QTest::newRow("qryAppWebData") << QStringList{};
    QTest::newRow("tblKat") << QStringList{"KatSpo text(1)", "KatSif text(1)", "KatNaz text(30)"};
    QTest::newRow("tblSlg") << QStringList{"LslSif text(2)", "LslNaz text(30)"};
}

void TestStatements::declaredFields()
{
    QFETCH(QStringList, fields);
    // The data module is only constructed, without DataModuleCreate(), and the settings path is
    // one that should not exist.
    TdmVnos dm(QStringLiteral("/nonexistent/connection.ini"));
    const db::Dataset& d = dataset(dm, QString::fromLatin1(QTest::currentDataTag()));
    // Guards the comparison below: it is meant for the fields declared in code, not for any that
    // an opened dataset might hold.
    QVERIFY(!d.isOpen());
    QCOMPARE(declared(d), fields);
}

void TestStatements::tables()
{
    TdmVnos dm(QStringLiteral("/nonexistent/connection.ini"));
    QCOMPARE(dm.tblKat.tableName(), "la03kat");
    QCOMPARE(dm.tblKat.filter(), "KatSpo='M'");
    // The filter text and the switch that applies it are read separately, so each needs its own
    // check.
    QVERIFY(dm.tblKat.filtered());
    QCOMPARE(dm.tblSlg.tableName(), "la05lok");
    QVERIFY(!dm.tblSlg.filtered());
    QCOMPARE(dm.DBISAMSession.name(), "DBISAMSession_TM");
}

// The guiless main creates a QCoreApplication, so the test runs without a display; creating a
// widget in this program would abort it.
QTEST_GUILESS_MAIN(TestStatements)
#include "tst_statements.moc"
