// The Archery server as the client role sees it: the data module's statements run unchanged
// on the sample register, and the role can do no more than the program needs.
#include "data/reportrules.h"
#include "data/statements.h"
#include "platform/db/error.h"
#include "platform/db/session.h"
#include "platform/db/sqlparameters.h"
#include "platform/widgets/logindialog.h"
#include "tests/support/servercommand.h"
#include "tests/support/testserver.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using testserver::Params;

namespace {

using servercommand::archeryServer;
using servercommand::Command;
using servercommand::freePort;

// libpq returns an empty string for SQL NULL as well, so NULL gets a text of its own and a test
// can tell a missing value from an empty one.
QString value(const PGresult* res, int row, int column)
{
    return PQgetisnull(res, row, column) ? QStringLiteral("<null>") : QString::fromUtf8(PQgetvalue(res, row, column));
}

// A report as the program sends it, with the highest score and placement the entry admits;
// tests change one value at a time.
Params reportParams()
{
    // The score and placement sit on their upper bounds, so a refusal test needs to add just 1 to
    // leave the range. The names are the parameter names of qryAppWebData.
    return {{"LET", "2014"},       {"DIS", "T"},           {"KLU", "040"},     {"CLA", "00015"},
            {"TIP", "OT"},         {"KAT", "ŽC"},          {"LSL", "TL"},      {"TEKDOD", "2014-03-05"},
            {"TEKKRA", "Vrhnika"}, {"TEKNAZ", "Odprto prvenstvo LK Vrhnika"},
            {"KLUNAZ", "LK Vrhnika"},  {"CLAIME", "Golob Lara"}, {"KATNAZ", "Članice"},
            {"LSLNAZ", "Tradicionalni lok"}, {"SKUZAD", QString::number(report::maxScore)},
            {"REZUVR", QString::number(report::maxPlacement)}};
}

// Works on its own copy of the parameters, so the caller's list stays as it was. A name that is
// not in the list changes nothing and raises no error, so a misspelt name would leave the report
// valid.
Params with(Params params, const QString& name, const QString& newValue)
{
    for (auto& [n, v] : params)
        if (n == name)
            v = newValue;
    return params;
}


// The folder is <server>/logins/<login>. The second argument is for a test that runs a server of
// its own beside the shared one.
QString loginDir(const QString& login, const QString& serverDir = testserver::serverDir())
{
    return serverDir + QStringLiteral("/logins/") + login;
}

db::ConnectionSettings loginSettings(const QString& login)
{
    return db::ConnectionSettings::load(loginDir(login) + QStringLiteral("/connection.ini"));
}

// A password file line reads host:port:database:user:password, so the password is everything from
// field 4 on, counted from 0. For "localhost:12005:Archery:member_a:abc" and a newline the result
// is "abc". The line must end in a newline, because chopped(1) takes off the last character
// whatever it is. A file that cannot be opened gives an empty string.
QString passwordIn(const QString& passwordFile)
{
    QFile f(passwordFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readLine()).chopped(1).section(u':', 4);
}

// The query selects a constant 1 for a matching role, so an empty answer means that no row was
// found.
bool roleExists(const QString& role)
{
    return !testserver::adminValue("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).isEmpty();
}

// A login left by an earlier run against the same server.
void dropLogin(const QString& login)
{
    // remove-login refuses a name that has no role, so it is called for an existing role only.
    if (roleExists(login))
        archeryServer({"remove-login", testserver::serverDir(), login});
    // Done whether or not there was a role, so that a folder left behind without its role goes
    // too.
    QDir(loginDir(login)).removeRecursively();
}

// Every role with its password hash, rights, limits and settings, and every membership.
QString rolesSnapshot()
{
    // Whole rows are cast to text, so a change in any column shows up. pg_authid is read rather
    // than pg_roles because pg_roles masks the password hash. The ORDER BY in each aggregate makes
    // two snapshots of the same state equal as strings.
    return testserver::adminValue(
        "SELECT concat_ws(E'\\n', "
        "(SELECT string_agg(a::text, E'\\n' ORDER BY rolname) FROM pg_authid a), "
        "(SELECT string_agg(s::text, E'\\n' ORDER BY setdatabase, setrole) FROM pg_db_role_setting s), "
        "(SELECT string_agg(m::text, E'\\n' ORDER BY roleid, member) FROM pg_auth_members m))");
}


// These names are also written out in the SQL and name tables further down, as in "ALTER ROLE
// member_b", so a rename has to be made there too. The first two logins live as long as the test
// run, while member_c is made and removed inside single tests.
const QString memberA = QStringLiteral("member_a");
const QString memberB = QStringLiteral("member_b");
const QString memberC = QStringLiteral("member_c");

} // namespace

// The tests share four open connections and one running server. Setup makes two members' logins
// and connects them, init() clears the reports of club 040 before each test, and the tests then
// act as a client role and look at the outcome through the administrator. A test that changes a
// session setting, a role or a login has to undo it, because the next test uses the same sessions.
class TestServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void memberStatement_data();
    void memberStatement();
    void clubStatement_data();
    void clubStatement();
    void disciplinesAndTables();
    void calendarStatement_data();
    void calendarStatement();
    void insertFillsAllTwentyColumns();
    void unconfirmedResultsPredicate();
    void statementsAreIndexLookups_data();
    void statementsAreIndexLookups();

    void clientCannotWrite_data();
    void clientCannotWrite();
    void reportRefused_data();
    void reportRefused();
    void confirmedReportIsUntouchable();
    void requestIdStoresOnce();
    void auditRecordsEveryChange();
    void plaintextRefused();
    void initRefusesFolderWithServer();
    void commandRefusesOption_data();
    void commandRefusesOption();

    void addLoginWritesOwnSettings();
    void loginBoundsLeaveTheClientsOwn();
    void generatedPasswords();
    void generatedPasswordTypedInLoginDialog();
    void removeLoginEndsItsSessions();
    void loginNameRefused_data();
    void loginNameRefused();
    void memberCannotReachAnother_data();
    void memberCannotReachAnother();
    void ownPasswordChangeLeavesOthers();
    void auditNamesMemberAndAddress();
    void startMovesEveryLoginToTheNewPort();

    void cleanupTestCase();

private:
    // Reports of the card 04000015 are this test's own; every test starts without them.
    void clearOwnReports();
    // Takes the place of a report sent by the client where a test needs a state the client may not
    // create, such as a confirmed report. Returns the WEBID of the new row.
    qlonglong adminInsertReport(const QString& year, const QString& discipline, const QString& kolzap, bool confirmed,
                                const QString& member = QStringLiteral("00015"));

    // The session of the role tarmelo, the name under which the audit trail records its changes.
    // The handle is empty until initTestCase connects it, and PQfinish closes it with the test
    // object.
    db::ConnectionHandle client{nullptr, &PQfinish};
    // Used to arrange and inspect rows where the client roles have no rights.
    db::ConnectionHandle admin{nullptr, &PQfinish};
    // Two members' logins made by add-login, each connected with its own files.
    db::ConnectionHandle a{nullptr, &PQfinish};
    // Also the target of memberCannotReachAnother, which takes this session's process ID and
    // checks afterwards that the session still answers.
    db::ConnectionHandle b{nullptr, &PQfinish};
    // Standard output and errors of both add-login calls, kept so that addLoginWritesOwnSettings
    // can search them for the generated passwords.
    QString addLoginOutput;
};

void TestServer::initTestCase()
{
    client = testserver::connectClient();
    admin = testserver::connectAdmin();
    // add-login refuses a name that already has a role, so logins from an earlier run have to go
    // before new ones are made.
    for (const QString& login : {memberA, memberB, memberC})
        dropLogin(login);
    // A role that is no member's login.
    if (roleExists("outsider"))
        testserver::adminValue("DROP ROLE outsider");
    // It may log in but does not belong to archery_client. loginNameRefused relies on this:
    // remove-login has to refuse an existing role that is outside the group.
    testserver::adminValue("CREATE ROLE outsider LOGIN");
    {
        // The server logs every statement meanwhile: add-login keeps its own password out.
        const auto quiet = qScopeGuard([] {
            // ALTER SYSTEM writes the setting to the server's configuration, where it would
            // outlast this run. The guard is set up before the change, so a failing check below,
            // which returns at once, still resets it.
            testserver::adminValue("ALTER SYSTEM RESET log_statement");
            testserver::adminValue("SELECT pg_reload_conf()");
        });
        testserver::adminValue("ALTER SYSTEM SET log_statement = 'all'");
        testserver::adminValue("SELECT pg_reload_conf()");
        // pg_reload_conf() only signals the server, and the new value arrives a little later.
        // Without the wait add-login could run before logging is on, and the later search of the
        // log would prove nothing.
        QVERIFY(QTest::qWaitFor([] { return testserver::adminValue("SHOW log_statement") == "all"; }));
        for (const QString& login : {memberA, memberB}) {
            const Command made = archeryServer({"add-login", testserver::serverDir(), login});
            QVERIFY2(made.exitCode == 0, qPrintable(made.err));
            // Both streams are kept, since a password could show up in either.
            addLoginOutput += made.out + made.err;
        }
    }
    a = db::connectTo(loginSettings(memberA));
    b = db::connectTo(loginSettings(memberB));
    // libpq hands back a handle even for a failed connection, so the status has to be checked
    // here; otherwise the first statement of a later test would fail with a less telling message.
    QVERIFY2(PQstatus(a.get()) == CONNECTION_OK, PQerrorMessage(a.get()));
    QVERIFY2(PQstatus(b.get()) == CONNECTION_OK, PQerrorMessage(b.get()));
}

void TestServer::cleanupTestCase()
{
    // The sessions are closed before their roles are dropped. The client and admin handles close
    // by themselves with the test object.
    a.reset();
    b.reset();
    for (const QString& login : {memberA, memberB, memberC})
        dropLogin(login);
    if (roleExists("outsider"))
        testserver::adminValue("DROP ROLE outsider");
}

void TestServer::init()
{
    // Qt Test calls init() before each data row as well as before each plain test, so no row sees
    // a report stored by the row before it.
    clearOwnReports();
}

void TestServer::clearOwnReports()
{
    // Deletes by club code alone, so the report that unconfirmedResultsPredicate stores for member
    // 00014 goes as well. It runs as the administrator because the client role may not delete from
    // this table.
    const auto res = testserver::exec(admin.get(), "DELETE FROM WebResults WHERE CLAKLU = '040'");
    QVERIFY_SQL(res.get());
}

qlonglong TestServer::adminInsertReport(const QString& year, const QString& discipline, const QString& kolzap,
                                        bool confirmed, const QString& member)
{
    // Score 500, placement 3 and date 2014-06-01 are fixed here, and confirmedReportIsUntouchable
    // compares against exactly these three values, so they have to change together.
    const auto res = testserver::exec(
        admin.get(),
        "INSERT INTO WebResults (KOLLET, KOLLPA, KOLZAP, RTEZAP, CLAKLU, CLASIF, KATKLJ, LSLSIF, KOLDOD, KOLKRA, "
        "RTENAZ, SKUZAD, REZUVR, REZPOT) VALUES ($1, $2, $3, '999', '040', $4, 'ŽC', 'A', '2014-06-01', 'Kraj', "
        "'Tekma', 500, 3, $5) RETURNING WEBID",
        {year, discipline, kolzap, member, confirmed ? "true" : "false"});
    // The QVERIFY macros return without a value and cannot be used in a function that returns a
    // number. Stopping the run also keeps a test from going on with a WEBID that does not exist.
    if (!testserver::succeeded(res.get()))
        qFatal("cannot arrange a report: %s", qPrintable(testserver::errorText(res.get())));
    return QByteArray(PQgetvalue(res.get(), 0, 0)).toLongLong();
}

void TestServer::memberStatement_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QStringList>("rows"); // PriimekIme|ClaSpo

    QTest::newRow("man") << "00100001" << QStringList{"Novak Luka|M"};
    QTest::newRow("woman, letters beyond ASCII") << "03800007" << QStringList{"Žnidaršič Špela|Ž"};
    // The sample holds this member twice, and both rows are expected: the statement passes
    // duplicates on instead of merging them.
    QTest::newRow("duplicate row") << "00300001" << QStringList{"Kovačič Jan|M", "Kovačič Jan|M"};
    QTest::newRow("club row missing") << "19900001" << QStringList{"Zupan Jernej|M"};
    QTest::newRow("foreign member") << "00109999" << QStringList{};
    QTest::newRow("unknown code") << "00177777" << QStringList{};
    // Cut at the third character, "00" leaves an incomplete club code and nothing for the member,
    // and the statement must not treat that as a prefix to search by.
    QTest::newRow("partial code") << "00" << QStringList{};
}

void TestServer::memberStatement()
{
    QFETCH(QString, card);
    QFETCH(QStringList, rows);
    // The card code is the club code and the member code in one: "00100001" becomes club "001" and
    // member "00001". The column names compared below are in lower case because PostgreSQL folds
    // unquoted names.
    const auto res = testserver::execNamed(client.get(), statements::text(statements::qryClani),
                                           {{"KLUB", card.left(3)}, {"CLAN", card.mid(3, 5)}});
    QVERIFY_SQL(res.get());
    QCOMPARE(QString::fromUtf8(PQfname(res.get(), 0)), "priimekime");
    QCOMPARE(QString::fromUtf8(PQfname(res.get(), 1)), "claspo");
    QStringList got;
    for (int r = 0; r < PQntuples(res.get()); ++r)
        got << value(res.get(), r, 0) + u'|' + value(res.get(), r, 1);
    // Comparing the whole lists checks the number of rows too, so an unexpected duplicate fails
    // just as a missing row does.
    QCOMPARE(got, rows);
}

void TestServer::clubStatement_data()
{
    QTest::addColumn<QString>("club");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("first") << "001" << QStringList{"LK Ljubljana"};
    QTest::newRow("letters beyond ASCII") << "017" << QStringList{"LK Žalec"};
    // A club that does not exist is an empty result, not an error.
    QTest::newRow("missing") << "199" << QStringList{};
}

void TestServer::clubStatement()
{
    QFETCH(QString, club);
    QFETCH(QStringList, rows);
    const auto res = testserver::execNamed(client.get(), statements::text(statements::qryKlubi), {{"KLUB", club}});
    QVERIFY_SQL(res.get());
    QStringList got;
    for (int r = 0; r < PQntuples(res.get()); ++r)
        got << value(res.get(), r, 0);
    QCOMPARE(got, rows);
}

void TestServer::disciplinesAndTables()
{
    auto res = testserver::execNamed(client.get(), statements::text(statements::qryPanoge));
    QVERIFY_SQL(res.get());
    QStringList disciplines;
    for (int r = 0; r < PQntuples(res.get()); ++r)
        disciplines << value(res.get(), r, 0) + u'=' + value(res.get(), r, 1);
    // Looks for one known discipline instead of comparing the full list, so further disciplines in
    // the sample do not break the test.
    QVERIFY2(disciplines.contains("T=Tarčno lokostrelstvo"), qPrintable(disciplines.join(", ")));

    // The primary index of la03kat is (KatSif, KatSpo): the client's key search passes the code first.
    res = testserver::exec(client.get(),
                           "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                           "AND a.attnum = ANY (i.indkey) WHERE i.indrelid = 'la03kat'::regclass AND i.indisprimary "
                           "ORDER BY array_position(i.indkey::int2[], a.attnum)");
    QVERIFY_SQL(res.get());
    // The query sorts the key's columns by their position in the index. Their order in the table
    // would not do, because a search by code can use the index well only when the code is its
    // leading column.
    QCOMPARE(PQntuples(res.get()), 2);
    QCOMPARE(value(res.get(), 0, 0), "katsif");
    QCOMPARE(value(res.get(), 1, 0), "katspo");

    // Both lookups run as the client role, so they also show that it may read these two tables.
    res = testserver::exec(client.get(), "SELECT KatNaz FROM la03kat WHERE KatSif = 'C' AND KatSpo = 'M'");
    QVERIFY_SQL(res.get());
    QCOMPARE(value(res.get(), 0, 0), "Člani");
    res = testserver::exec(client.get(), "SELECT LslNaz FROM la05lok WHERE LslSif = 'A'");
    QVERIFY_SQL(res.get());
    QCOMPARE(value(res.get(), 0, 0), "Ukrivljeni lok");
}

void TestServer::calendarStatement_data()
{
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("discipline");
    QTest::addColumn<int>("rows");

    QTest::newRow("2012 T") << "2012" << "T" << 10;
    QTest::newRow("2012 D") << "2012" << "D" << 6;
    QTest::newRow("year without competitions") << "2013" << "T" << 0;
    // The year is worked out when the test runs, so the sample register must hold ten competitions
    // of discipline T in the running year.
    QTest::newRow("current year") << QString::number(QDate::currentDate().year()) << "T" << 10;
    QTest::newRow("unknown discipline") << "2012" << "X" << 0;
}

void TestServer::calendarStatement()
{
    QFETCH(QString, year);
    QFETCH(QString, discipline);
    QFETCH(int, rows);
    const auto res = testserver::execNamed(client.get(), statements::text(statements::qryKoledar),
                                           {{"LET", year}, {"DIS", discipline}});
    QVERIFY_SQL(res.get());
    // The columns are read by position below: 2 is the type and 5 is the type name from the joined
    // table. A change in the statement's column list has to be followed here.
    QCOMPARE(PQnfields(res.get()), 6);
    QCOMPARE(PQntuples(res.get()), rows);

    // The outer join keeps a competition whose type has no la06tlt row, with no type name.
    int withoutTypeName = 0;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        const QString type = value(res.get(), r, 2);
        const QString typeName = value(res.get(), r, 5);
        QVERIFY(!value(res.get(), r, 4).isEmpty());
        if (typeName == "<null>") {
            ++withoutTypeName;
            // Two cases may lack a name: the type XX, which the type table does not hold, and a
            // competition with no type at all. A missing name for any other type would mean that
            // the join is wrong.
            QVERIFY2(type == "XX" || type == "<null>", qPrintable(type));
        }
    }
    // The && is evaluated before the conditional, so 2 is expected for 2012 with T alone, and the
    // other rows expect 0.
    QCOMPARE(withoutTypeName, year == "2012" && discipline == "T" ? 2 : 0);
}

void TestServer::insertFillsAllTwentyColumns()
{
    // The sample's competition without a type.
    Params untyped = with(reportParams(), "TIP", "");
    // These four values are replaced together, so that the report names one existing competition;
    // the rest stays as reportParams() gives it.
    for (const auto& [name, v] :
         Params{{"LET", "2012"}, {"TEKDOD", "2012-11-11"}, {"TEKKRA", "Vrhnika"}, {"TEKNAZ", "Trening tekma"}})
        untyped = with(untyped, name, v);
    const auto ins = testserver::execNamed(client.get(), statements::text(statements::qryAppWebData), untyped);
    QVERIFY_SQL(ins.get());
    // PQcmdTuples returns the count as text, hence the comparison with a string.
    QCOMPARE(QByteArray(PQcmdTuples(ins.get())), "1");

    // Read back by position, as the insert wrote it.
    const auto res = testserver::exec(admin.get(), "SELECT * FROM WebResults WHERE CLAKLU = '040'");
    QVERIFY_SQL(res.get());
    QCOMPARE(PQntuples(res.get()), 1);
    // The first twenty columns are the statement's and the one after them is the table's key. The
    // check allows for more columns behind that.
    QVERIFY(PQnfields(res.get()) >= 21);
    // The values follow the table's column order. The empty type parameter comes back as NULL, and
    // the two 999 after the discipline and the two f at the end come from no parameter: the first
    // pair marks a report sent through the program, and f is how PostgreSQL prints false.
    const QStringList expected = {"2012", "T", "999", "999", "040", "00015", "<null>", "ŽC", "TL", "2012-11-11",
                                  "Vrhnika", "Trening tekma", "LK Vrhnika", "Golob Lara",
                                  "Članice", "Tradicionalni lok", "2160", "999", "f", "f"};
    for (int c = 0; c < 20; ++c)
        QCOMPARE(value(res.get(), 0, c), expected[c]);
    QVERIFY(value(res.get(), 0, 20) != "<null>"); // the key of our own
}

void TestServer::unconfirmedResultsPredicate()
{
    // These two reports satisfy the whole condition. Each of the five that follow differs from
    // them in a single value, so if the statement lost one of its conditions, a third row would
    // appear.
    const qlonglong mine1 = adminInsertReport("2014", "T", "999", false);
    const qlonglong mine2 = adminInsertReport("2014", "T", "999", false);
    adminInsertReport("2014", "T", "999", true);                   // confirmed
    adminInsertReport("2016", "T", "999", false);                  // other year
    adminInsertReport("2014", "D", "999", false);                  // other discipline
    adminInsertReport("2014", "T", "005", false);                  // not reported through the program
    adminInsertReport("2014", "T", "999", false, "00014");         // another member

    const auto res = testserver::execNamed(client.get(), statements::text(statements::qrySelWebData),
                                           {{"Let", "2014"}, {"Dis", "T"}, {"Klu", "040"}, {"Cla", "00015"}});
    QVERIFY_SQL(res.get());
    const QStringList fields = {"koldod", "kolkra", "rtenaz", "katnaz", "lslnaz", "skuzad", "rezuvr", "rezpot"};
    // Both the number and the order of the columns are fixed here, so the statement cannot gain,
    // lose or swap a field unnoticed.
    QCOMPARE(PQnfields(res.get()), int(fields.size()));
    for (int c = 0; c < PQnfields(res.get()); ++c)
        QCOMPARE(QString::fromUtf8(PQfname(res.get(), c)), fields[c]);
    QCOMPARE(PQntuples(res.get()), 2);

    // The rows the client sees are exactly the two: look them up by key.
    const auto keys = testserver::exec(client.get(),
                                       "SELECT WEBID FROM WebResults WHERE ( KOLZAP = '999' ) and ( KOLLET = '2014' ) "
                                       "and ( KOLLPA = 'T' ) and ( CLAKLU = '040' ) and ( CLASIF = '00015' ) and "
                                       "( not REZPOT ) ORDER BY WEBID");
    QVERIFY_SQL(keys.get());
    QCOMPARE(PQntuples(keys.get()), 2);
    // The keys are read in ascending order, and mine1 was inserted first, so it has the lower
    // WEBID and comes first.
    QCOMPARE(value(keys.get(), 0, 0), QString::number(mine1));
    QCOMPARE(value(keys.get(), 1, 0), QString::number(mine2));
}

void TestServer::statementsAreIndexLookups_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("values");

    // The values stand in the order in which the statement's parameters are numbered, because
    // EXECUTE passes them by position: the club code first, then the member code.
    QTest::newRow("qryClani") << statements::qryClani << QStringList{"001", "00001"};
    QTest::newRow("qryKlubi") << statements::qryKlubi << QStringList{"001"};
    QTest::newRow("qryKoledar") << statements::qryKoledar << QStringList{"2012", "T"};
    QTest::newRow("qrySelWebData") << statements::qrySelWebData << QStringList{"2012", "T", "001", "00001"};
}

void TestServer::statementsAreIndexLookups()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, values);
    // With sequential scans priced out, a plan still scans a table only where no index serves.
    auto res = testserver::exec(client.get(), "SET enable_seqscan = off");
    QVERIFY_SQL(res.get());
    // The statement is written with named parameters, and PREPARE needs numbered ones. Going
    // through the same conversion as the program means that the plan belongs to the text it really
    // sends.
    const db::PositionalStatement stmt = db::toPositional(statements::text(lines));
    res.reset(PQprepare(client.get(), "plan", stmt.text.toUtf8().constData(), 0, nullptr));
    QVERIFY_SQL(res.get());
    QStringList quoted;
    // EXECUTE takes literals in its argument list, so the values are put in quotes here. There is
    // no escaping, so a value in the data rows must not contain a quote.
    for (const QString& v : values)
        quoted << u'\'' + v + u'\'';
    res = testserver::exec(client.get(), "EXPLAIN EXECUTE plan(" + quoted.join(',') + ")");
    QVERIFY_SQL(res.get());
    QStringList plan;
    for (int r = 0; r < PQntuples(res.get()); ++r)
        plan << value(res.get(), r, 0);
    // Both are undone before the checks, because a failing check returns at once. The session is
    // shared: a plan name still in use would make the next row's PQprepare fail, and the changed
    // planner setting would carry over into the other tests.
    testserver::exec(client.get(), "DEALLOCATE plan");
    testserver::exec(client.get(), "RESET enable_seqscan");
    QVERIFY2(!plan.join('\n').contains("Seq Scan"), qPrintable(plan.join('\n')));
    // The word also matches "Index Only Scan" and "Bitmap Index Scan". Asking for it keeps a plan
    // that reads no table at all from passing.
    QVERIFY2(plan.join('\n').contains("Index"), qPrintable(plan.join('\n')));
}

void TestServer::clientCannotWrite_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("sqlState");

    // The SQLSTATE for insufficient privilege. Rows that expect another code are refused for their
    // values, not for a missing right.
    const QString denied = "42501";
    QTest::newRow("insert a member") << "INSERT INTO lz04cla VALUES ('SVN', '001', '77777', 'A', 'B', 'M')" << denied;
    QTest::newRow("rename a club") << "UPDATE lz03klu SET KluNaz = 'X' WHERE KluSif = '001'" << denied;
    QTest::newRow("delete disciplines") << "DELETE FROM la04lpa" << denied;
    QTest::newRow("move a competition") << "UPDATE lb01kolSel SET KOLDOD = KOLDOD + 1" << denied;
    QTest::newRow("add a category") << "INSERT INTO la03kat VALUES ('M', 'X', 'X')" << denied;
    QTest::newRow("empty bow styles") << "TRUNCATE la05lok" << denied;
    QTest::newRow("delete types") << "DELETE FROM la06tlt" << denied;
    QTest::newRow("create a table") << "CREATE TABLE mine (a int)" << denied;
    QTest::newRow("update place") << "UPDATE WebResults SET KOLKRA = 'X' WHERE CLAKLU = '040'" << denied;
    QTest::newRow("confirm a report") << "UPDATE WebResults SET REZPOT = true WHERE CLAKLU = '040'" << denied;
    // The statement is denied for naming WEBID, which the server assigns; the other four columns
    // are among those a client's report fills. The row on the request id works the same way with
    // WEBREQ.
    QTest::newRow("choose the key") << "INSERT INTO WebResults (KATKLJ, LSLSIF, SKUZAD, REZUVR, WEBID) "
                                       "VALUES ('MC', 'A', 1, 1, 1)"
                                    << denied;
    // The client may insert all twenty columns, so the refusal has to come from a rule on the
    // values: 23514 is a check violation, caused by the True in the nineteenth place.
    QTest::newRow("insert a confirmed report")
        << "INSERT INTO WebResults VALUES ('2014', 'T', '999', '999', '040', '00015', 'OT', 'MC', 'A', '2014-05-17', "
           "'K', 'T', 'K', 'I', 'C', 'L', 500, 1, True, False)"
        << "23514";
    QTest::newRow("choose the request id") << "INSERT INTO WebResults (KATKLJ, LSLSIF, SKUZAD, REZUVR, WEBREQ) "
                                              "VALUES ('MC', 'A', 1, 1, gen_random_uuid())"
                                           << denied;
    QTest::newRow("read the audit trail") << "SELECT * FROM WebResultsAudit" << denied;
    QTest::newRow("rewrite the audit trail") << "UPDATE WebResultsAudit SET AUDLOGIN = 'x'" << denied;
    QTest::newRow("erase the audit trail") << "DELETE FROM WebResultsAudit" << denied;
    QTest::newRow("forge an audit row") << "INSERT INTO WebResultsAudit (AUDLOGIN, AUDOP, WEBID) "
                                           "VALUES ('x', 'INSERT', 1)"
                                        << denied;
    QTest::newRow("switch the trail off") << "ALTER TABLE WebResults DISABLE TRIGGER webresults_audit" << denied;
    // Corrections go through the server's function, which takes date, score and placement only.
    const QString correct = "SELECT * FROM webresults_correct((SELECT jsonb_build_object('webid', WEBID) FROM WebResults "
                            "WHERE CLAKLU = '040' LIMIT 1), '%1', '{}')";
    // The subquery picks the report that clientCannotWrite stores beforehand; without that row
    // there would be no report to correct. The JSON replaces %1 and names the column to change.
    QTest::newRow("correct the place") << correct.arg(R"({"kolkra": "X"})") << denied;
    QTest::newRow("confirm a report by correcting it") << correct.arg(R"({"rezpot": "true"})") << denied;
    QTest::newRow("move a report to another archer") << correct.arg(R"({"clasif": "00001"})") << denied;
    // The score is a column the function accepts, so the call gets past the rights and fails on
    // the value. 2161 is one above the limit and breaks the check, while null in the next row
    // breaks the NOT NULL rule, which has the code 23502.
    QTest::newRow("score above 2160 in place") << correct.arg(R"({"skuzad": "2161"})") << "23514";
    QTest::newRow("no score in place") << correct.arg(R"({"skuzad": null})") << "23502";
    QTest::newRow("delete a report") << "DELETE FROM WebResults WHERE CLAKLU = '040'" << denied;
}

void TestServer::clientCannotWrite()
{
    QFETCH(QString, sql);
    QFETCH(QString, sqlState);
    adminInsertReport("2014", "T", "999", false); // so that updates of own rows reach a row
    const auto res = testserver::exec(client.get(), sql);
    QVERIFY2(!testserver::succeeded(res.get()), "the server let the client do it");
    // The exact code matters: a typing error in one of the statements would be refused as well,
    // but as a syntax error and not for want of a right.
    QCOMPARE(testserver::sqlState(res.get()), sqlState);
    // Nothing about the register changed either way.
    const auto count = testserver::exec(admin.get(), "SELECT count(*) FROM lz04cla");
    // The number of members in the sample register. It has to be adjusted when the sample changes.
    QCOMPARE(value(count.get(), 0, 0), "603");
}

void TestServer::reportRefused_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("newValue");
    QTest::addColumn<QString>("sqlState");

    // The server's bounds are the entry's.
    QTest::newRow("score above the entry's") << "SKUZAD" << QString::number(report::maxScore + 1) << "23514";
    QTest::newRow("score below the entry's") << "SKUZAD" << QString::number(report::minScore - 1) << "23514";
    // The empty text arrives as NULL in a numeric column, so the NOT NULL rule answers with 23502.
    // An empty category or year is refused by a check instead, with 23514.
    QTest::newRow("no score") << "SKUZAD" << "" << "23502";
    QTest::newRow("placement above the entry's") << "REZUVR" << QString::number(report::maxPlacement + 1)
                                                 << "23514";
    QTest::newRow("placement below the entry's") << "REZUVR" << QString::number(report::minPlacement - 1)
                                                 << "23514";
    QTest::newRow("no placement") << "REZUVR" << "" << "23502";
    QTest::newRow("no category") << "KAT" << "" << "23514";
    // What every report names: year, discipline, competition and the archer's card code.
    QTest::newRow("no year") << "LET" << "" << "23514";
    QTest::newRow("no discipline") << "DIS" << "" << "23514";
    QTest::newRow("no competition") << "TEKNAZ" << "" << "23514";
    QTest::newRow("no club code") << "KLU" << "" << "23514";
    QTest::newRow("no member code") << "CLA" << "" << "23514";
    QTest::newRow("no bow style") << "LSL" << "" << "23514";
    // 31 characters do not fit the column. PostgreSQL answers 22001 and does not cut the text
    // short, so the program never finds a shortened place name in the table.
    QTest::newRow("place too long") << "TEKKRA" << QString(31, u'x') << "22001";
}

void TestServer::reportRefused()
{
    QFETCH(QString, parameter);
    QFETCH(QString, newValue);
    QFETCH(QString, sqlState);
    const auto res = testserver::execNamed(client.get(), statements::text(statements::qryAppWebData),
                                           with(reportParams(), parameter, newValue));
    QVERIFY2(!testserver::succeeded(res.get()), "the server stored the report");
    QCOMPARE(testserver::sqlState(res.get()), sqlState);
    // init() has removed the reports of this club, so 0 shows that the refused insert left no row
    // behind.
    const auto count = testserver::exec(admin.get(), "SELECT count(*) FROM WebResults WHERE CLAKLU = '040'");
    QCOMPARE(value(count.get(), 0, 0), "0");
}

void TestServer::confirmedReportIsUntouchable()
{
    const QString confirmed = QString::number(adminInsertReport("2014", "T", "999", true));
    const QString open = QString::number(adminInsertReport("2014", "T", "999", false));

    // Placed in one statement with the key, the values to set and an empty object. The values all
    // differ from those of adminInsertReport, so a correction that got through would be visible in
    // each of the three columns.
    const QString correct = "SELECT WEBID FROM webresults_correct(jsonb_build_object('webid', $1::bigint), "
                            R"('{"skuzad": "600", "rezuvr": "1", "koldod": "2014-07-01"}', '{}'))";
    const QString withdraw = "SELECT webresults_withdraw(jsonb_build_object('webid', $1::bigint))";
    auto res = testserver::exec(client.get(), correct, {confirmed});
    QVERIFY_SQL(res.get());
    QCOMPARE(PQntuples(res.get()), 0); // reaches no row
    // For a confirmed report neither function raises an error. The correction returns no row and
    // the withdrawal returns the count 0, and from that a caller has to see that nothing was done.
    res = testserver::exec(client.get(), withdraw, {confirmed});
    QVERIFY_SQL(res.get());
    QCOMPARE(value(res.get(), 0, 0), "0");
    res = testserver::exec(admin.get(), "SELECT SKUZAD, REZUVR, KOLDOD FROM WebResults WHERE WEBID = $1", {confirmed});
    QCOMPARE(PQntuples(res.get()), 1);
    // The original values, not 600, 1 and 2014-07-01 from the attempted correction.
    QCOMPARE(value(res.get(), 0, 0) + ' ' + value(res.get(), 0, 1) + ' ' + value(res.get(), 0, 2), "500 3 2014-06-01");

    // The same on an unconfirmed report reaches it.
    res = testserver::exec(client.get(), correct, {open});
    // This half shows that the calls themselves are right, so the empty results above are due to
    // the confirmation. The correction has to come first, because the withdrawal removes the row.
    QVERIFY_SQL(res.get());
    QCOMPARE(PQntuples(res.get()), 1);
    res = testserver::exec(client.get(), withdraw, {open});
    QVERIFY_SQL(res.get());
    QCOMPARE(value(res.get(), 0, 0), "1");
}

void TestServer::requestIdStoresOnce()
{
    // The saving transaction sets the id; the column takes it, and the same id again is refused.
    const QString id = "6f1c2a4e-0b1d-4c8e-9a55-3d2b7e9f0c11";
    const QString insert = statements::text(statements::qryAppWebData);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto res = testserver::exec(client.get(), "BEGIN");
        // The third argument limits the setting to the current transaction, so it needs the BEGIN
        // before it and is gone after COMMIT or ROLLBACK.
        res = testserver::exec(client.get(), "SELECT set_config('archery.request', $1, true)", {id});
        QVERIFY_SQL(res.get());
        res = testserver::execNamed(client.get(), insert, reportParams());
        if (attempt == 0) {
            QVERIFY_SQL(res.get());
        } else {
            QCOMPARE(testserver::sqlState(res.get()), "23505");
            // 23505 says only that some unique rule was broken. The constraint's name shows that
            // it was the request id and not another key.
            QCOMPARE(PQresultErrorField(res.get(), PG_DIAG_CONSTRAINT_NAME), "webresults_request");
        }
        // After an error PostgreSQL refuses further statements in the transaction, so the second
        // attempt has to be rolled back before the session can be used again.
        res = testserver::exec(client.get(), attempt == 0 ? "COMMIT" : "ROLLBACK");
    }
    // Without the setting (a later transaction, another program) the column stays empty.
    for (int later = 0; later < 2; ++later) {
        // In a session that has used a custom setting, PostgreSQL reads it as an empty string once
        // the transaction is over, and this must still be stored as NULL. Two inserts are made
        // because NULLs do not collide under the unique rule, so both have to succeed.
        const auto res = testserver::execNamed(client.get(), insert, reportParams());
        QVERIFY_SQL(res.get());
    }
    // The dashes stand for NULL, since string_agg would otherwise leave those rows out. The
    // expected text is the id from the first attempt and two empty ones; the refused second
    // attempt left no row.
    QCOMPARE(testserver::adminValue("SELECT string_agg(coalesce(WEBREQ::text, '-'), ' ' ORDER BY WEBID) "
                                    "FROM WebResults WHERE CLAKLU = '040'"),
             id + " - -");
}

void TestServer::auditRecordsEveryChange()
{
    testserver::adminValue("DELETE FROM WebResultsAudit");
    auto res = testserver::execNamed(client.get(), statements::text(statements::qryAppWebData), reportParams());
    QVERIFY_SQL(res.get());
    // The club has exactly one report at this point, so no further condition is needed to find its
    // key.
    const QString id = testserver::adminValue("SELECT WEBID FROM WebResults WHERE CLAKLU = '040'");
    res = testserver::exec(client.get(), "SELECT WEBID FROM webresults_correct(jsonb_build_object('webid', $1::bigint), "
                                      R"('{"skuzad": "1200"}', '{}'))", {id});
    QVERIFY_SQL(res.get());
    testserver::adminValue("UPDATE WebResults SET REZPOT = true WHERE WEBID = $1", {id}); // staff confirm it
    testserver::adminValue("DELETE FROM WebResults WHERE WEBID = $1", {id});

    // The client reaches the server over TCP from 127.0.0.1; the owner over the local socket.
    const QString trail = testserver::adminValue(
        "SELECT string_agg(concat_ws(' ', AUDLOGIN, coalesce(host(AUDADDR), '-'), AUDOP, AUDOLD->>'skuzad', "
        "AUDOLD->>'rezpot', AUDNEW->>'skuzad', AUDNEW->>'rezpot'), '; ' ORDER BY AUDID) "
        "FROM WebResultsAudit WHERE WEBID = $1",
        {id});
    // An INSERT has no old row and a DELETE no new one, and concat_ws leaves NULLs out, so these
    // entries show one score and one flag while an UPDATE shows two of each. The address is turned
    // into a dash when NULL, so that it keeps its place. The first score is maxScore from
    // reportParams(), 2160.
    QCOMPARE(trail, "tarmelo 127.0.0.1 INSERT 2160 false; tarmelo 127.0.0.1 UPDATE 2160 false 1200 false; "
                    "archery_admin - UPDATE 1200 false 1200 true; archery_admin - DELETE 1200 true");
    // bool_and requires the condition to hold for all entries of this report, not just for one of
    // them.
    QCOMPARE(testserver::adminValue("SELECT bool_and(AUDTIME <= clock_timestamp() AND AUDTIME > now() - "
                                    "interval '1 minute') FROM WebResultsAudit WHERE WEBID = $1",
                                    {id}),
             "t");
}

void TestServer::plaintextRefused()
{
    // Shows first that the normal connection is encrypted, so the refusals below concern plaintext
    // and not the server as such.
    QVERIFY(PQsslInUse(client.get()));

    const auto s = testserver::settings();
    const QByteArray port = QByteArray::number(s.port);
    const QByteArray passFile = QFile::encodeName(s.passwordFile);
    // The name may resolve to the IPv6 loopback address, for which the server can have separate
    // access rules, so the IPv4 address is tried as well.
    for (const char* host : {"localhost", "127.0.0.1"}) {
        // libpq pairs the two arrays by index and stops at the nullptr. The byte arrays above have
        // to outlive the call, since only their pointers are passed.
        const char* keys[] = {"host", "port", "dbname", "user", "passfile", "sslmode", nullptr};
        const char* values[] = {host, port.constData(), "Archery", "tarmelo", passFile.constData(), "disable", nullptr};
        db::ConnectionHandle conn(PQconnectdbParams(keys, values, 0), &PQfinish);
        QVERIFY2(PQstatus(conn.get()) != CONNECTION_OK, host);
        // The server's own wording for a connection refused because it is not encrypted. A wrong
        // password or a closed port would also fail, but with another message.
        QVERIFY2(QByteArray(PQerrorMessage(conn.get())).contains("no encryption"), PQerrorMessage(conn.get()));
    }
}

void TestServer::initRefusesFolderWithServer()
{
    QProcess init;
    init.start(QStringLiteral(TARMELO_SOURCE_DIR "/server/archery-server"), {"init", testserver::serverDir()});
    QVERIFY(init.waitForFinished(60000));
    // Exit code 1 is a refusal by the command itself; wrong usage ends with 2, as
    // commandRefusesOption expects.
    QCOMPARE(init.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(init.readAllStandardError());
    QVERIFY2(err.contains("already holds a server"), qPrintable(err));
    // The running server is untouched.
    const auto res = testserver::exec(client.get(), "SELECT 1");
    QVERIFY_SQL(res.get());
}

void TestServer::commandRefusesOption_data()
{
    QTest::addColumn<QStringList>("args"); // DIR and FILE stand for a folder and a file of the test's

    // Apart from the last row, the command exists and the option is unknown, lacks its value or
    // belongs to another command. This catches a parser that accepts any option known to the
    // script.
    QTest::newRow("init: unknown") << QStringList{"init", "DIR", "--force"};
    QTest::newRow("init: standby's --primary") << QStringList{"init", "DIR", "--primary", "localhost:12005"};
    QTest::newRow("init: standby's --from") << QStringList{"init", "DIR", "--port", "12099", "--from", "DIR"};
    QTest::newRow("init: --port without its value") << QStringList{"init", "DIR", "--port"};
    QTest::newRow("start: unknown") << QStringList{"start", "DIR", "--force"};
    QTest::newRow("start: init's --empty") << QStringList{"start", "DIR", "--empty"};
    QTest::newRow("start: init's --host") << QStringList{"start", "DIR", "--host", "db.example.org"};
    QTest::newRow("stop: unknown") << QStringList{"stop", "DIR", "--force"};
    QTest::newRow("stop: init's --empty") << QStringList{"stop", "DIR", "--empty"};
    QTest::newRow("stop: start's --port") << QStringList{"stop", "DIR", "--port", "12099"};
    QTest::newRow("status: init's --listen") << QStringList{"status", "DIR", "--listen", "*"};
    QTest::newRow("add-login: start's --port") << QStringList{"add-login", "DIR", "member_x", "--port", "12099"};
    QTest::newRow("remove-login: init's --empty") << QStringList{"remove-login", "DIR", "member_x", "--empty"};
    QTest::newRow("backup: init's --empty") << QStringList{"backup", "DIR", "FILE", "--empty"};
    QTest::newRow("restore: start's --port") << QStringList{"restore", "DIR", "FILE", "--port", "12099"};
    QTest::newRow("upgrade: unknown") << QStringList{"upgrade", "DIR", "--force"};
    QTest::newRow("upgrade: init's --empty") << QStringList{"upgrade", "DIR", "--empty"};
    QTest::newRow("standby: unknown") << QStringList{"standby", "DIR", "--primary", "localhost:12005", "--force"};
    QTest::newRow("standby: init's --empty") << QStringList{"standby", "DIR", "--primary", "localhost:12005", "--empty"};
    QTest::newRow("promote: standby's --from") << QStringList{"promote", "DIR", "--from", "DIR"};
    QTest::newRow("detach: standby's --primary") << QStringList{"detach", "DIR", "--primary", "localhost:12005"};
    QTest::newRow("no such command") << QStringList{"restart", "DIR"};
}

// Every command takes only its own options: any other is the usage (exit 2), before the command
// touches anything. The folder does not exist, so a command that went on would fail otherwise.
void TestServer::commandRefusesOption()
{
    QFETCH(QStringList, args);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Only the path is made up here, and nothing is created. The checks at the end can therefore
    // take an existing folder or file as proof that the command went too far.
    const QString dir = tmp.filePath("server");
    const QString file = tmp.filePath("archery.dump");
    // The anchors limit the replacement to arguments that are exactly DIR or FILE, so an option
    // that contains these letters stays as it is.
    args.replaceInStrings(QRegularExpression("^DIR$"), dir);
    args.replaceInStrings(QRegularExpression("^FILE$"), file);

    const Command c = archeryServer(args);
    QCOMPARE(c.exitCode, 2);
    // Lines of two different commands have to be there, which shows that the general usage was
    // printed and not a message about one command.
    QVERIFY2(c.err.contains("archery-server init   DIR [--port N]") && c.err.contains("archery-server detach  DIR"),
             qPrintable(c.err));
    QVERIFY2(c.out.isEmpty(), qPrintable(c.out));
    QVERIFY(!QFileInfo::exists(dir));
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY_SQL(testserver::exec(client.get(), "SELECT 1").get());
}

void TestServer::addLoginWritesOwnSettings()
{
    const QString dir = loginDir(memberA);
    // The same three files as init's, the paths relative to the settings file.
    QSettings ini(dir + "/connection.ini", QSettings::IniFormat);
    ini.beginGroup("Server");
    const auto fixture = testserver::settings();
    QCOMPARE(ini.value("Host").toString(), fixture.host);
    QCOMPARE(ini.value("Port").toInt(), fixture.port);
    QCOMPARE(ini.value("Database").toString(), "Archery");
    QCOMPARE(ini.value("User").toString(), memberA);
    QCOMPARE(ini.value("PasswordFile").toString(), "client.pgpass");
    QCOMPARE(ini.value("CACertificate").toString(), "ca.crt");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dir + "/client.pgpass").constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. libpq ignores a password file
    // that the group or others can access, so anything wider than 0600 would lock the member out.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QFile ca(dir + "/ca.crt"), fixtureCa(fixture.caCertificate);
    QVERIFY(ca.open(QIODevice::ReadOnly) && fixtureCa.open(QIODevice::ReadOnly));
    QCOMPARE(ca.readAll(), fixtureCa.readAll());

    // Its own login, over TLS with the server's certificate checked, in the client group.
    QVERIFY(PQsslInUse(a.get()));
    auto res = testserver::exec(a.get(), "SELECT session_user, pg_has_role('archery_client', 'MEMBER')");
    QVERIFY_SQL(res.get());
    QCOMPARE(value(res.get(), 0, 0) + ' ' + value(res.get(), 0, 1), memberA + " t");
    res = testserver::execNamed(a.get(), statements::text(statements::qryPanoge));
    QVERIFY_SQL(res.get());
    QVERIFY(PQntuples(res.get()) > 0);
    // The expected text means no superuser, no right to create roles or databases, rights
    // inherited from the group, and at most ten connections. The inheritance matters because the
    // member's rights come through archery_client.
    QCOMPARE(testserver::adminValue("SELECT concat_ws(' ', rolsuper, rolcreaterole, rolcreatedb, rolinherit, "
                                    "rolconnlimit) FROM pg_roles WHERE rolname = $1",
                                    {memberA}),
             "f f f t 10");

    // No secret printed or logged, though the server logged add-login's other statements.
    QFile logFile(testserver::serverDir() + "/data/server.log");
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray log = logFile.readAll();
    // Shows that the log did record what add-login sent. Without this, a password missing from the
    // log could simply mean that nothing was logged.
    QVERIFY(log.contains("statement: SELECT 1 FROM pg_roles WHERE rolname = 'member_b'"));
    for (const QString& login : {memberA, memberB}) {
        const QString password = passwordIn(loginDir(login) + "/client.pgpass");
        // Every text contains the empty string, so an unreadable password file is reported here
        // and not as a password found in the output.
        QVERIFY(!password.isEmpty());
        QVERIFY2(!addLoginOutput.contains(password), qPrintable(addLoginOutput));
        QVERIFY(!log.contains(password.toUtf8()));
    }
}

void TestServer::loginBoundsLeaveTheClientsOwn()
{
    // Another program (psql with the member's files) gets the role's bounds; the program's
    // session keeps the reply time-out it sets itself, which the role's bound does not undercut.
    const auto s = loginSettings(memberA);
    const QByteArray port = QByteArray::number(s.port), passFile = QFile::encodeName(s.passwordFile),
                     rootCert = QFile::encodeName(s.caCertificate), host = s.host.toUtf8(), user = s.user.toUtf8();
    const char* keys[] = {"host", "port", "dbname", "user", "passfile", "sslmode", "sslrootcert", nullptr};
    const char* values[] = {host.constData(), port.constData(), "Archery", user.constData(), passFile.constData(),
                            "verify-full", rootCert.constData(), nullptr};
    // Connects through libpq directly and not through db::connectTo, so that what the session
    // shows are the role's settings alone.
    const db::ConnectionHandle plain(PQconnectdbParams(keys, values, 0), &PQfinish);
    QVERIFY2(PQstatus(plain.get()) == CONNECTION_OK, PQerrorMessage(plain.get()));
    auto res = testserver::exec(plain.get(), "SELECT current_setting('statement_timeout'), "
                                             "current_setting('idle_in_transaction_session_timeout')");
    QVERIFY_SQL(res.get());
    QCOMPARE(value(res.get(), 0, 1), "5min");
    // Kept as the text PostgreSQL prints, such as "2min". The query below lets the server turn it
    // into milliseconds, which for this example gives 120000.
    const QString roleBound = value(res.get(), 0, 0);

    db::Session session;
    session.setSettings(s);
    session.open();
    res = session.execute("SELECT current_setting('statement_timeout'), "
                          "current_setting('idle_in_transaction_session_timeout'), "
                          "extract(epoch FROM $1::interval) * 1000",
                          {db::ParamValue{false, roleBound.toUtf8(), 0}}, db::Session::Kind::Read);
    // The session asks the server for five seconds more than it waits for a reply itself. With a
    // reply time-out of 30 s that is 35000 ms, shown as "35s". PostgreSQL prints whole minutes as
    // "min", so the comparison holds for sums that are not a multiple of 60 s.
    const qint64 clientsOwn = session.settings().replyTimeout.count() + 5000;
    QCOMPARE(value(res.get(), 0, 0), QString::number(clientsOwn / 1000) + "s");
    QCOMPARE(value(res.get(), 0, 1), "5min");
    // The role's bound must not be shorter than the program's own, or another program would be
    // held to less time than this one.
    QVERIFY2(value(res.get(), 0, 2).toDouble() >= clientsOwn, qPrintable(roleBound));

    // At most ten sessions at once.
    std::vector<db::ConnectionHandle> more;
    for (int i = 0; i < 7; ++i) { // with a, plain and session, ten
        // The handles stay in the vector until the test ends; one that closed early would free its
        // place and let the eleventh connection in.
        more.push_back(db::connectTo(loginSettings(memberA)));
        QVERIFY2(PQstatus(more.back().get()) == CONNECTION_OK, PQerrorMessage(more.back().get()));
    }
    const auto eleventh = db::connectTo(loginSettings(memberA));
    QVERIFY(PQstatus(eleventh.get()) != CONNECTION_OK);
    // The message is checked so that a failure for another reason, such as a wrong password, does
    // not count as the limit.
    QVERIFY2(QByteArray(PQerrorMessage(eleventh.get())).contains("too many connections for role"),
             PQerrorMessage(eleventh.get()));
    // Another member's login is not counted against it.
    const auto other = db::connectTo(loginSettings(memberB));
    QVERIFY2(PQstatus(other.get()) == CONNECTION_OK, PQerrorMessage(other.get()));
}

void TestServer::generatedPasswords()
{
    // init's and add-login's alike: at most the login dialog's 31 characters, at least 128 bits
    // (6 bits a character of A-Z a-z 0-9 - _), none of the password file's separators.
    QStringList seen;
    // Three passwords are compared: the one made by init and those of the two members.
    for (const QString& file : {testserver::settings().passwordFile, loginDir(memberA) + "/client.pgpass",
                                loginDir(memberB) + "/client.pgpass"}) {
        const QString password = passwordIn(file);
        // In numbers, the length has to be from 22 to 31: 22 characters carry 132 bits, while 21
        // carry 126 and are too few.
        QVERIFY2(password.size() <= 31 && password.size() * 6 >= 128, qPrintable(QString::number(password.size())));
        QVERIFY2(QRegularExpression("^[A-Za-z0-9_-]+$").match(password).hasMatch(), qPrintable(file));
        QVERIFY(!seen.contains(password));
        seen << password;
    }
}

void TestServer::generatedPasswordTypedInLoginDialog()
{
    // The password file holds a wrong password: the program asks, the member types the
    // generated pair into the "Remote Login" dialog and is logged in with it.
    QTemporaryDir dir;
    auto s = loginSettings(memberA);
    // Read before s.passwordFile is pointed at the wrong file, since the right password is needed
    // later for typing.
    const QString password = passwordIn(s.passwordFile);
    s.passwordFile = dir.filePath("wrong.pgpass");
    QFile wrong(s.passwordFile);
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    // The first four fields have to match the connection, or libpq would not use the line and no
    // wrong password would be sent.
    wrong.write(QStringLiteral("%1:%2:Archery:%3:wrong\n").arg(s.host).arg(s.port).arg(memberA).toUtf8());
    wrong.close();
    // With wider permissions libpq would ignore the file, and the server would be asked without
    // any password instead of with a wrong one.
    QVERIFY(wrong.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    int asked = 0;
    const auto typeInto = [&] {
        QWidget* focused = nullptr;
        // The dialog opens after this function has been scheduled, so it waits until the user name
        // box has the focus; keys sent earlier would go nowhere.
        if (!QTest::qWaitFor([&] { return (focused = QApplication::focusWidget()) &&
                                          focused->objectName() == "edUser"; }))
            return;
        QTest::keyClicks(focused, memberA);
        QTest::keyClick(focused, Qt::Key_Tab);
        // The focused widget is looked up again because the Tab has moved the focus on to the
        // password box.
        QTest::keyClicks(QApplication::focusWidget(), password);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    };
    db::Session session;
    session.setSettings(s);
    session.setLoginPrompt([&](db::LoginCredentials& typed) {
        ++asked;
        // ask() does not return until the dialog is answered, so the typing has to be queued
        // beforehand. The timer fires in the event loop that runs while the dialog is open.
        QTimer::singleShot(0, typeInto);
        return widgets::LoginDialog::ask(typed);
    });
    try {
        session.open();
    } catch (const db::Error& e) {
        QFAIL(qPrintable(e.message()));
    }
    // One prompt means that the password in the file was rejected and that the typed pair was
    // accepted at the first try.
    QCOMPARE(asked, 1);
    const auto res = session.execute("SELECT session_user", {}, db::Session::Kind::Read);
    QCOMPARE(value(res.get(), 0, 0), memberA);
}

void TestServer::removeLoginEndsItsSessions()
{
    Command c = archeryServer({"add-login", testserver::serverDir(), memberC});
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    // Kept aside: remove-login takes the folder along.
    QTemporaryDir kept;
    // The settings have to be read while the login's folder still exists. The password file is
    // then copied, and s points at the copy.
    auto s = loginSettings(memberC);
    QVERIFY(QFile::copy(s.passwordFile, kept.filePath("client.pgpass")));
    s.passwordFile = kept.filePath("client.pgpass");
    const auto open = db::connectTo(s);
    QVERIFY2(PQstatus(open.get()) == CONNECTION_OK, PQerrorMessage(open.get()));
    // In the middle of a transaction, too.
    QVERIFY_SQL(testserver::exec(open.get(), "BEGIN").get());
    QVERIFY_SQL(testserver::exec(open.get(), "SELECT count(*) FROM WebResults").get());

    c = archeryServer({"remove-login", testserver::serverDir(), memberC});
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    // libpq notices a closed connection only when it uses it, so PQstatus is asked after this
    // statement has failed.
    const auto res = testserver::exec(open.get(), "SELECT 1");
    QVERIFY(!testserver::succeeded(res.get()));
    QCOMPARE(PQstatus(open.get()), CONNECTION_BAD);
    // Uses the copied password file, so the refusal shows that the login itself is gone and not
    // merely its files.
    const auto again = db::connectTo(s);
    QVERIFY(PQstatus(again.get()) != CONNECTION_OK);
    QVERIFY(!roleExists(memberC));
    QVERIFY(!QFileInfo::exists(loginDir(memberC)));
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM pg_stat_activity WHERE usename = $1", {memberC}), "0");
    // The other members' sessions go on.
    QVERIFY_SQL(testserver::exec(a.get(), "SELECT 1").get());
    QVERIFY_SQL(testserver::exec(client.get(), "SELECT 1").get());
}

void TestServer::loginNameRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("says");

    // Parts of the two error messages. The first is for names of the wrong form, the second for
    // well-formed names that PostgreSQL or this server keeps for itself.
    const QString form = "a login is a lower-case letter";
    const QString own = "is a name of the server's own";
    QTest::newRow("empty") << "add-login" << "" << form;
    QTest::newRow("capitals") << "add-login" << "Member" << form;
    QTest::newRow("digit first") << "add-login" << "1member" << form;
    QTest::newRow("hyphen") << "add-login" << "member-x" << form;
    QTest::newRow("blank") << "add-login" << "member x" << form;
    // This and the quoted names below would change the meaning of a CREATE ROLE statement if they
    // were pasted into it, so they have to be stopped by the rule on the form.
    QTest::newRow("statement after it") << "add-login" << "x; DROP ROLE tarmelo" << form;
    QTest::newRow("quote") << "add-login" << "x' SUPERUSER '" << form;
    QTest::newRow("double quote") << "add-login" << "x\" SUPERUSER \"" << form;
    QTest::newRow("line break") << "add-login" << "x\nDROP ROLE tarmelo" << form;
    QTest::newRow("path") << "add-login" << "../x" << form;
    QTest::newRow("letter beyond ASCII") << "add-login" << "članica" << form;
    // PostgreSQL cuts identifiers to 63 bytes by default, so a longer name would become the role
    // of a different, shortened name.
    QTest::newRow("64 characters") << "add-login" << QString(64, u'm') << form;
    // In the place of the name this is judged as a name, so the test expects exit code 1 and not
    // the usage with 2.
    QTest::newRow("option") << "add-login" << "--port" << form;
    QTest::newRow("the administrator") << "add-login" << "archery_admin" << own;
    QTest::newRow("the group") << "add-login" << "archery_client" << own;
    QTest::newRow("postgres") << "add-login" << "postgres" << own;
    QTest::newRow("a server role") << "add-login" << "pg_signal_backend" << own;
    QTest::newRow("public") << "add-login" << "public" << own;
    QTest::newRow("current_user") << "add-login" << "current_user" << own;
    // The name is well formed and not reserved, so it is the lookup of existing roles that refuses
    // it.
    QTest::newRow("the first member") << "add-login" << "tarmelo" << "already has a role";
    QTest::newRow("a member") << "add-login" << "member_a" << "already has a role";

    QTest::newRow("remove: the administrator") << "remove-login" << "archery_admin" << own;
    QTest::newRow("remove: the group") << "remove-login" << "archery_client" << own;
    QTest::newRow("remove: postgres") << "remove-login" << "postgres" << own;
    QTest::newRow("remove: a server role") << "remove-login" << "pg_monitor" << own;
    QTest::newRow("remove: no such role") << "remove-login" << "nobody_here" << "is not a member's login";
    QTest::newRow("remove: a role outside the group") << "remove-login" << "outsider" << "is not a member's login";
    QTest::newRow("remove: statement after it") << "remove-login" << "member_a; DROP ROLE tarmelo" << form;
    // Joined to the logins folder, this path would lead back to that folder itself, so removing it
    // would take the files of all members.
    QTest::newRow("remove: path") << "remove-login" << "../logins" << form;
}

void TestServer::loginNameRefused()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(QString, says);
    // Taken before the command and compared afterwards, together with the folder list, because a
    // refusal must leave neither a role nor a folder half made.
    const QString roles = rolesSnapshot();
    const QDir logins(testserver::serverDir() + "/logins");
    const QStringList folders = logins.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const Command c = archeryServer({command, testserver::serverDir(), name});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains(says), qPrintable(c.err));
    QCOMPARE(rolesSnapshot(), roles);
    QCOMPARE(logins.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), folders);
    QVERIFY_SQL(testserver::exec(client.get(), "SELECT 1").get());
    // member_a appears in some of the refused names, so its session is checked as well as the
    // client's.
    QVERIFY_SQL(testserver::exec(a.get(), "SELECT 1").get());
}

void TestServer::memberCannotReachAnother_data()
{
    QTest::addColumn<QString>("sql"); // %B: member_b's session, %T: tarmelo's

    // The process IDs are known only once the sessions are open, so the rows carry marks that the
    // test replaces.
    QTest::newRow("end B's session") << "SELECT pg_terminate_backend(%B)";
    QTest::newRow("cancel B's statement") << "SELECT pg_cancel_backend(%B)";
    QTest::newRow("end tarmelo's session") << "SELECT pg_terminate_backend(%T)";
    QTest::newRow("B's password") << "ALTER ROLE member_b PASSWORD 'chosen-by-a'";
    QTest::newRow("tarmelo's password") << "ALTER ROLE tarmelo PASSWORD 'chosen-by-a'";
    QTest::newRow("B's settings") << "ALTER ROLE member_b SET statement_timeout = 1";
    QTest::newRow("B's settings in the database") << "ALTER ROLE member_b IN DATABASE \"Archery\" SET work_mem = '64kB'";
    QTest::newRow("everyone's settings") << "ALTER ROLE ALL SET statement_timeout = 1";
    QTest::newRow("the group's settings") << "ALTER ROLE archery_client SET statement_timeout = 1";
    QTest::newRow("B's connection limit") << "ALTER ROLE member_b CONNECTION LIMIT 0";
    QTest::newRow("B's login") << "ALTER ROLE member_b NOLOGIN";
    QTest::newRow("B's name") << "ALTER ROLE member_b RENAME TO member_x";
    QTest::newRow("drop B") << "DROP ROLE member_b";
    QTest::newRow("B out of the group") << "REVOKE archery_client FROM member_b";
    QTest::newRow("act as B") << "SET ROLE member_b";
    QTest::newRow("be B") << "SET SESSION AUTHORIZATION member_b";
    // The last three rows concern the member's own standing: it may not lift its limit, widen its
    // rights or make further logins.
    QTest::newRow("own connection limit") << "ALTER ROLE member_a CONNECTION LIMIT -1";
    QTest::newRow("own rights") << "ALTER ROLE member_a CREATEROLE";
    QTest::newRow("a login of its own making") << "CREATE ROLE member_y LOGIN IN ROLE archery_client PASSWORD 'x'";
}

void TestServer::memberCannotReachAnother()
{
    QFETCH(QString, sql);
    const QString roles = rolesSnapshot();
    // Both sessions have to be alive here. For a process ID that is no longer there
    // pg_terminate_backend returns false with a warning, and the statement would count as having
    // succeeded.
    sql.replace("%B", QString::number(PQbackendPID(b.get()))).replace("%T", QString::number(PQbackendPID(client.get())));
    const auto res = testserver::exec(a.get(), sql);
    QVERIFY2(!testserver::succeeded(res.get()), "the member's login did it");
    QCOMPARE(testserver::sqlState(res.get()), "42501");
    QCOMPARE(rolesSnapshot(), roles);
    // B's session goes on, and B logs in anew with its files; so does tarmelo.
    QVERIFY_SQL(testserver::exec(b.get(), "SELECT 1").get());
    QVERIFY_SQL(testserver::exec(client.get(), "SELECT 1").get());
    // A session that is already open would not notice a changed password or a lost LOGIN right, so
    // a new login is needed to show that neither happened.
    const auto fresh = db::connectTo(loginSettings(memberB));
    QVERIFY2(PQstatus(fresh.get()) == CONNECTION_OK, PQerrorMessage(fresh.get()));
}

void TestServer::ownPasswordChangeLeavesOthers()
{
    // A login of its own is used because its files stop working after the change, and the other
    // tests need member_a and member_b intact.
    const Command c = archeryServer({"add-login", testserver::serverDir(), memberC});
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    auto conn = db::connectTo(loginSettings(memberC));
    QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
    // A member may change its own password. It does so in the database alone, so the password file
    // written by add-login keeps the former one.
    QVERIFY_SQL(testserver::exec(conn.get(), "ALTER ROLE CURRENT_USER PASSWORD 'its-own-new-one'").get());
    conn.reset();
    // Its own files no longer log it in; every other login's still do.
    const auto own = db::connectTo(loginSettings(memberC));
    QVERIFY(PQstatus(own.get()) != CONNECTION_OK);
    for (const auto& settings : {loginSettings(memberA), loginSettings(memberB), testserver::settings()}) {
        const auto other = db::connectTo(settings);
        QVERIFY2(PQstatus(other.get()) == CONNECTION_OK, PQerrorMessage(other.get()));
    }
    // The role has to go again, since add-login refuses a name that is taken. The removal does not
    // depend on the member's password.
    QCOMPARE(archeryServer({"remove-login", testserver::serverDir(), memberC}).exitCode, 0);
}

void TestServer::auditNamesMemberAndAddress()
{
    testserver::adminValue("DELETE FROM WebResultsAudit");
    auto res = testserver::execNamed(a.get(), statements::text(statements::qryAppWebData), reportParams());
    QVERIFY_SQL(res.get());
    const QString id = testserver::adminValue("SELECT WEBID FROM WebResults WHERE CLAKLU = '040'");
    // A different member corrects the report than the one who sent it. The entries must name the
    // login behind each change and not archery_client, the group they share.
    res = testserver::exec(b.get(), "SELECT WEBID FROM webresults_correct(jsonb_build_object('webid', $1::bigint), "
                                      R"('{"skuzad": "1200"}', '{}'))", {id});
    QVERIFY_SQL(res.get());
    res = testserver::exec(a.get(), "SELECT webresults_withdraw(jsonb_build_object('webid', $1::bigint))", {id});
    QVERIFY_SQL(res.get());
    QCOMPARE(testserver::adminValue("SELECT string_agg(concat_ws(' ', AUDLOGIN, coalesce(host(AUDADDR), '-'), AUDOP), "
                                    "'; ' ORDER BY AUDID) FROM WebResultsAudit WHERE WEBID = $1",
                                    {id}),
             "member_a 127.0.0.1 INSERT; member_b 127.0.0.1 UPDATE; member_a 127.0.0.1 DELETE");
}

void TestServer::startMovesEveryLoginToTheNewPort()
{
    // A server of its own: the fixture's port stays as the other tests know it.
    QTemporaryDir parent;
    // QTemporaryDir creates the folder for its owner alone. Others get the right to read and enter
    // it, so that a server process under another account could reach its data below.
    QVERIFY(QFile::setPermissions(parent.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                     QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                     QFileDevice::ExeGroup));
    const QString dir = parent.filePath("server");
    // Declared after the temporary folder and therefore run before it is deleted, so the server is
    // stopped while its files still exist. It also covers the early return of a failing check.
    const auto stop = qScopeGuard([&] { archeryServer({"stop", dir}); });
    Command c = servercommand::copyPrepared(dir, true);
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    QVERIFY2((c = archeryServer({"start", dir, "--port", QString::number(freePort())})).exitCode == 0, qPrintable(c.err));
    // The login is made while the server runs on the first port, so its files hold that port and
    // the second start has something to change.
    QVERIFY2((c = archeryServer({"add-login", dir, memberC})).exitCode == 0, qPrintable(c.err));
    QVERIFY2((c = archeryServer({"stop", dir})).exitCode == 0, qPrintable(c.err));
    const int port = freePort();
    QVERIFY2((c = archeryServer({"start", dir, "--port", QString::number(port)})).exitCode == 0, qPrintable(c.err));

    // The settings of the first login lie in the server's folder itself, those of added logins
    // under logins/, and both places have to follow the move.
    for (const QString& ini : {dir + "/connection.ini", loginDir(memberC, dir) + "/connection.ini"}) {
        const auto s = db::ConnectionSettings::load(ini);
        QCOMPARE(s.port, port);
        QFile pgpass(s.passwordFile);
        QVERIFY(pgpass.open(QIODevice::ReadOnly));
        // Compares host, port, database and user, and leaves out the password in the fifth field.
        // An old port here would keep libpq from finding the password, even with the right port in
        // connection.ini.
        QCOMPARE(QString::fromUtf8(pgpass.readLine()).section(u':', 0, 3),
                 QStringLiteral("%1:%2:Archery:%3").arg(s.host).arg(port).arg(s.user));
        const auto conn = db::connectTo(s);
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
    }
}

// With Qt Widgets in use the macro creates a QApplication, which the test of the login dialog
// needs for its focus and key events.
QTEST_MAIN(TestServer)
#include "tst_server.moc"
