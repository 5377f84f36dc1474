// The server takes from a member's login only a report the program can make: a hostile member
// with psql and the same login sends any values, and each that is off is refused at insert.
#include "data/statements.h"
#include "tests/support/testserver.h"

#include <QScopeGuard>
#include <QTest>

using testserver::Params;

namespace {

// A report of the sample register as the program makes it, by column: archer 04000015, a woman,
// at the 2014 competition in Vrhnika.
const QStringList columns = {"KOLLET", "KOLLPA", "KOLZAP", "RTEZAP", "CLAKLU", "CLASIF", "KOLTIP",
                             "KATKLJ", "LSLSIF", "KOLDOD", "KOLKRA", "RTENAZ", "KLUNAZ", "CLAIME",
                             "KATNAZ", "LSLNAZ", "SKUZAD", "REZUVR", "REZPOT", "TMPPOT"};
// Matched to columns by position, so a column added or moved in one list must be added or moved in
// the other. This is the base for the other reports: validReportStored shows that it is accepted,
// so a refusal of a changed copy comes from the change.
const QStringList validReport = {"2014", "T", "999", "999", "040", "00015", "OT", "ŽC", "TL", "2014-03-05",
                                 "Vrhnika", "Odprto prvenstvo LK Vrhnika", "LK Vrhnika", "Golob Lara",
                                 "Članice", "Tradicionalni lok", "600", "3", "false", "false"};

// Stands for SQL NULL in a list of strings. It is recognised by its text, and an empty string
// stays an ordinary value.
const QString null = QStringLiteral("<null>");

using Changes = QList<std::pair<QString, QString>>; // column, value (null for NULL)

// The insert of one row, its values as parameters; a NULL is left out of the parameters.
QString insertSql(const QStringList& values, QStringList& params)
{
    // The values must be in the order of columns, and params must come in empty, because the
    // placeholder numbers are taken from its size.
    QStringList placeholders;
    for (qsizetype c = 0; c < values.size(); ++c) {
        if (values[c] == null) {
            placeholders << "NULL";
        } else {
            // Appending first makes the new size the parameter's number, so the numbers stay
            // without gaps after a NULL. With KOLZAP null, the third value, the list begins $1,
            // $2, NULL, $3, and 20 columns use 19 parameters.
            params << values[c];
            placeholders << QStringLiteral("$%1").arg(params.size());
        }
    }
    return "INSERT INTO WebResults (" + columns.join(", ") + ") VALUES (" + placeholders.join(", ") + ")";
}

// Copies validReport and overwrites the named columns; the last change wins if a column is named
// twice.
QStringList changed(const Changes& changes)
{
    QStringList values = validReport;
    for (const auto& [column, value] : changes) {
        const qsizetype at = columns.indexOf(column);
        // A misspelt column ends the run here, since indexOf gives -1, which is no valid index for
        // the assignment below.
        if (at < 0)
            qFatal("no column %s", qPrintable(column));
        values[at] = value;
    }
    return values;
}

// Counts the rows of club 040, the club of validReport, as text. The tests compare it with fixed
// numbers, which works because init() empties the same set first.
QString storedCount()
{
    return testserver::adminValue("SELECT count(*) FROM WebResults WHERE CLAKLU = '040'");
}

} // namespace

// Reports go in over the member's connection, except in ownerLoadsConfirmedResults, while the
// admin side counts and clears rows and changes the register or the trigger. What a test changes
// outside WebResults it must put back itself, as init() clears only the reports.
class TestReportCheck : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // a report left by the one before.
    void init();
    void cleanupTestCase();

    void validReportStored();
    void programsReportStored();
    void offReportRefused_data();
    void offReportRefused();
    void cardOfTwoRegisterRowsRefused_data();
    void cardOfTwoRegisterRowsRefused();
    void ownerLoadsConfirmedResults();
    void policyRefusesConfirmedBehindCheck();
    void checkCannotBeSwitchedOff();

private:
    // Opened once in initTestCase and shared by the tests; PQfinish closes it when the test object
    // goes.
    db::ConnectionHandle client{nullptr, &PQfinish};
};

void TestReportCheck::initTestCase()
{
    client = testserver::connectClient();
}

void TestReportCheck::init()
{
    testserver::adminValue("DELETE FROM WebResults WHERE CLAKLU = '040'");
}

void TestReportCheck::cleanupTestCase()
{
    testserver::adminValue("DELETE FROM WebResults WHERE CLAKLU = '040'");
}

void TestReportCheck::validReportStored()
{
    QStringList params;
    const QString sql = insertSql(validReport, params);
    QVERIFY_SQL(testserver::exec(client.get(), sql, params).get());
    QCOMPARE(storedCount(), "1");

    // A competition without a type: the program sends no type.
    QStringList values = changed({{"KOLLET", "2012"}, {"KOLTIP", null}, {"RTENAZ", "Trening tekma"}});
    // The day and place are read from the calendar, so that the report agrees with it whatever it
    // holds for this competition. Both come back as one value joined by '|', which section()
    // splits again: field 0 is the day, field 1 the place.
    const QString day = testserver::adminValue(
        "SELECT KOLDOD || '|' || KOLKRA FROM lb01kolSel WHERE KolLet = '2012' AND KolLpa = 'T' AND KolZap = '009'");
    values[columns.indexOf("KOLDOD")] = day.section('|', 0, 0);
    values[columns.indexOf("KOLKRA")] = day.section('|', 1, 1);
    // insertSql appends, so with the first report's 20 values left in, the second report's
    // placeholders would start at $21.
    params.clear();
    QVERIFY_SQL(testserver::exec(client.get(), insertSql(values, params), params).get());
    // Two, because the first report of this test is still stored.
    QCOMPARE(storedCount(), "2");
}

void TestReportCheck::programsReportStored()
{
    // The program's own statement, with what the window binds.
    Params report;
    // Parameter names by position in validReport. The two empty ones skip KOLZAP and RTEZAP, and
    // the list ends before REZPOT and TMPPOT, so the numbers and the flags are not bound here.
    const QStringList names = {"LET", "DIS", "", "", "KLU", "CLA", "TIP", "KAT", "LSL", "TEKDOD", "TEKKRA",
                               "TEKNAZ", "KLUNAZ", "CLAIME", "KATNAZ", "LSLNAZ", "SKUZAD", "REZUVR"};
    for (qsizetype c = 0; c < names.size(); ++c)
        if (!names[c].isEmpty())
            report << std::pair{names[c], validReport[c]};
    QVERIFY_SQL(testserver::execNamed(client.get(), statements::text(statements::qryAppWebData), report).get());
    QCOMPARE(storedCount(), "1");
}

// Each row changes one field, or a code together with its name, and gives the message of the rule
// it breaks.
void TestReportCheck::offReportRefused_data()
{
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<QString>("message");

    const QString numbered = "A report from the client must be numbered 999 and not confirmed";
    QTest::newRow("numbered 1") << Changes{{"KOLZAP", "1"}} << numbered;
    QTest::newRow("second number 1") << Changes{{"RTEZAP", "1"}} << numbered;
    // NULL needs its own row: in SQL a plain comparison with NULL is neither true nor false, so a
    // rule written as "differs from 999" would let it through.
    QTest::newRow("no number") << Changes{{"KOLZAP", null}} << numbered;
    QTest::newRow("confirmed") << Changes{{"REZPOT", "true"}} << numbered;
    QTest::newRow("second flag set") << Changes{{"TMPPOT", "true"}} << numbered;

    const QString competition = "The report names no competition of the calendar";
    QTest::newRow("another year") << Changes{{"KOLLET", "2016"}} << competition;
    QTest::newRow("another discipline") << Changes{{"KOLLPA", "D"}} << competition;
    QTest::newRow("a day of no competition") << Changes{{"KOLDOD", "2014-03-06"}} << competition;
    QTest::newRow("no day") << Changes{{"KOLDOD", null}} << competition;
    QTest::newRow("another place") << Changes{{"KOLKRA", "Ptuj"}} << competition;
    QTest::newRow("no place") << Changes{{"KOLKRA", null}} << competition;
    // One trailing blank is enough to make the place a different one.
    QTest::newRow("place with a blank") << Changes{{"KOLKRA", "Vrhnika "}} << competition;
    QTest::newRow("another competition's name") << Changes{{"RTENAZ", "Mednarodni turnir Ptuj"}} << competition;
    QTest::newRow("another type") << Changes{{"KOLTIP", "MT"}} << competition;
    // NULL is off here because this competition has a type; validReportStored sends NULL for one
    // that has none.
    QTest::newRow("no type") << Changes{{"KOLTIP", null}} << competition;

    const QString member = "The report's card code names no member of the register";
    QTest::newRow("no such member") << Changes{{"CLASIF", "00099"}} << member;
    QTest::newRow("no such club") << Changes{{"CLAKLU", "041"}} << member;

    const QString name = "The report's archer is not named as in the register";
    QTest::newRow("another name") << Changes{{"CLAIME", "Golob Ana"}} << name;
    QTest::newRow("no name") << Changes{{"CLAIME", null}} << name;
    QTest::newRow("another archer's name") << Changes{{"CLAIME", "Horvat Katja"}} << name;

    const QString club = "The report's club is not named as in the register";
    QTest::newRow("another club's name") << Changes{{"KLUNAZ", "LK Ptuj"}} << club;
    QTest::newRow("no club name") << Changes{{"KLUNAZ", null}} << club;

    const QString category = "The report's category is not a category of the archer's sex";
    // Code and name change together, so that they agree with each other and only the archer's sex
    // is against them. The next row does the reverse: the code stays right and the name is another
    // category's.
    QTest::newRow("a category of the other sex") << Changes{{"KATKLJ", "MC"}, {"KATNAZ", "Člani"}} << category;
    QTest::newRow("another category's name") << Changes{{"KATNAZ", "Mladinke"}} << category;
    QTest::newRow("no category name") << Changes{{"KATNAZ", null}} << category;
    QTest::newRow("no such category") << Changes{{"KATKLJ", "ŽX"}} << category;
    QTest::newRow("category of no sex") << Changes{{"KATKLJ", "C"}} << category;

    const QString style = "The report's bow style is not one of the list";
    QTest::newRow("no such bow style") << Changes{{"LSLSIF", "X"}} << style;
    QTest::newRow("another style's name") << Changes{{"LSLNAZ", "Goli lok"}} << style;
    QTest::newRow("no style name") << Changes{{"LSLNAZ", null}} << style;
}

void TestReportCheck::offReportRefused()
{
    QFETCH(Changes, changes);
    QFETCH(QString, message);
    QStringList params;
    const QString sql = insertSql(changed(changes), params);
    const auto res = testserver::exec(client.get(), sql, params);
    QVERIFY2(!testserver::succeeded(res.get()), "the server stored the report");
    // 23514 is PostgreSQL's check_violation. Every row expects the same state, so the message
    // below is what tells which rule refused the report; it is compared whole, and a new wording
    // on the server must be copied to the data rows.
    QCOMPARE(testserver::sqlState(res.get()), "23514");
    QCOMPARE(QString::fromUtf8(PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY)), message);
    QCOMPARE(storedCount(), "0");
}

void TestReportCheck::cardOfTwoRegisterRowsRefused_data()
{
    QTest::addColumn<QStringList>("second"); // surname, first name, sex of the card's second row

    // The member statement finds no archer then, so the window cannot have named one.
    QTest::newRow("the same member twice") << QStringList{"Golob", "Lara", "Ž"};
    // The same surname and sex under the same card code, with only the first name different.
    QTest::newRow("another member under the card code") << QStringList{"Golob", "Ana", "Ž"};
}

void TestReportCheck::cardOfTwoRegisterRowsRefused()
{
    QFETCH(QStringList, second);
    const QString card = "ClaDrz = 'SVN' AND ClaKlu = '040' AND ClaSif = '00015'";
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM lz04cla WHERE " + card), "1");
    // The added row can equal the existing one in all these columns, so its ctid, the row's
    // physical place in the table, is kept to tell the two apart when deleting.
    const QString added = testserver::adminValue(
        "INSERT INTO lz04cla (ClaDrz, ClaKlu, ClaSif, ClaPri, ClaIme, ClaSpo) "
        "VALUES ('SVN', '040', '00015', $1, $2, $3) RETURNING ctid::text",
        second);
    // Runs on every return from the test, also when a check below fails. A second row left behind
    // would make the card code ambiguous for later reports of this archer.
    const auto remove = qScopeGuard([&] { testserver::adminValue("DELETE FROM lz04cla WHERE ctid = $1::tid", {added}); });
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM lz04cla WHERE " + card), "2");

    QStringList params;
    const auto res = testserver::exec(client.get(), insertSql(validReport, params), params);
    QVERIFY2(!testserver::succeeded(res.get()), "the server stored the report");
    QCOMPARE(testserver::sqlState(res.get()), "23514");
    QCOMPARE(QString::fromUtf8(PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY)),
             "The report's card code names no member of the register");
    QCOMPARE(storedCount(), "0");
}

void TestReportCheck::ownerLoadsConfirmedResults()
{
    // Staff load the federation's confirmed results, numbered their own way.
    QStringList params;
    // Four things the member's login is refused for: numbers other than 999, the confirmed flag, a
    // name unlike the register's, and a category of the other sex. The owner's connection stores
    // them all in one row.
    const QString sql = insertSql(changed({{"KOLZAP", "003"}, {"RTEZAP", "001"}, {"REZPOT", "true"},
                                           {"CLAIME", "Golob L."}, {"KATKLJ", "MC"}}),
                                  params);
    auto admin = testserver::connectAdmin();
    QVERIFY_SQL(testserver::exec(admin.get(), sql, params).get());
    QCOMPARE(storedCount(), "1");
}

void TestReportCheck::policyRefusesConfirmedBehindCheck()
{
    // The row-level policy is the second guard of an unconfirmed insert: with the check off it
    // still refuses a confirmed report.
    testserver::adminValue("ALTER TABLE WebResults DISABLE TRIGGER webresults_check");
    // Set before the insert is tried, so the trigger comes back on even if a check below fails and
    // returns early.
    const auto enable = qScopeGuard(
        [] { testserver::adminValue("ALTER TABLE WebResults ENABLE TRIGGER webresults_check"); });
    QStringList params;
    const QString sql = insertSql(changed({{"REZPOT", "true"}}), params);
    const auto res = testserver::exec(client.get(), sql, params);
    QVERIFY2(!testserver::succeeded(res.get()), "the server stored the report");
    // 42501 is insufficient_privilege, which PostgreSQL also reports for a row that a row-level
    // policy refuses. The trigger's refusals carry 23514, so this state shows that the policy
    // stopped the report.
    QCOMPARE(testserver::sqlState(res.get()), "42501");
    QCOMPARE(storedCount(), "0");
}

void TestReportCheck::checkCannotBeSwitchedOff()
{
    // Two ways to take the trigger off the table, and two to leave it on but replace a function
    // with one that passes its input through.
    for (const QString& sql : {QStringLiteral("ALTER TABLE WebResults DISABLE TRIGGER webresults_check"),
                               QStringLiteral("DROP TRIGGER webresults_check ON WebResults"),
                               QStringLiteral("CREATE OR REPLACE FUNCTION webresults_check() RETURNS trigger "
                                              "LANGUAGE plpgsql AS 'BEGIN RETURN NEW; END'"),
                               QStringLiteral("CREATE OR REPLACE FUNCTION webresults_sent(value text) RETURNS text "
                                              "LANGUAGE sql AS 'SELECT value'")}) {
        const auto res = testserver::exec(client.get(), sql);
        QVERIFY2(!testserver::succeeded(res.get()), qPrintable(sql));
        // The state shows that the statement was refused for want of rights, and not for a syntax
        // error, which would fail as well.
        QCOMPARE(testserver::sqlState(res.get()), "42501");
    }
}

QTEST_GUILESS_MAIN(TestReportCheck)
#include "tst_reportcheck.moc"
