// The Archery server as the client role sees it: the data module's statements run unchanged
// on the sample register, and the role can do no more than the program needs.
#include "data/reportrules.h"
#include "data/statements.h"
#include "platform/db/error.h"
#include "platform/db/sqlparameters.h"
#include "tests/support/testserver.h"

#include <QDate>
#include <QProcess>
#include <QTest>

using testserver::Params;

namespace {

QString value(const PGresult* res, int row, int column)
{
    return PQgetisnull(res, row, column) ? QStringLiteral("<null>") : QString::fromUtf8(PQgetvalue(res, row, column));
}

// A report as the program sends it, with the highest score and placement the entry admits;
// tests change one value at a time.
Params reportParams()
{
    return {{"LET", "2014"},       {"DIS", "T"},           {"KLU", "040"},     {"CLA", "00015"},
            {"TIP", "OT"},         {"KAT", "ŽC"},          {"LSL", "TL"},      {"TEKDOD", "2014-03-05"},
            {"TEKKRA", "Vrhnika"}, {"TEKNAZ", "Odprto prvenstvo LK Vrhnika"},
            {"KLUNAZ", "LK Vrhnika"},  {"CLAIME", "Golob Lara"}, {"KATNAZ", "Članice"},
            {"LSLNAZ", "Tradicionalni lok"}, {"SKUZAD", QString::number(report::maxScore)},
            {"REZUVR", QString::number(report::maxPlacement)}};
}

Params with(Params params, const QString& name, const QString& newValue)
{
    for (auto& [n, v] : params)
        if (n == name)
            v = newValue;
    return params;
}

} // namespace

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

private:
    // Reports of the card 04000015 are this test's own; every test starts without them.
    void clearOwnReports();
    qlonglong adminInsertReport(const QString& year, const QString& discipline, const QString& kolzap, bool confirmed,
                                const QString& member = QStringLiteral("00015"));

    db::ConnectionHandle client{nullptr, &PQfinish};
    db::ConnectionHandle admin{nullptr, &PQfinish};
};

void TestServer::initTestCase()
{
    client = testserver::connectClient();
    admin = testserver::connectAdmin();
}

void TestServer::init()
{
    clearOwnReports();
}

void TestServer::clearOwnReports()
{
    const auto res = testserver::exec(admin.get(), "DELETE FROM WebResults WHERE CLAKLU = '040'");
    QVERIFY_SQL(res.get());
}

qlonglong TestServer::adminInsertReport(const QString& year, const QString& discipline, const QString& kolzap,
                                        bool confirmed, const QString& member)
{
    const auto res = testserver::exec(
        admin.get(),
        "INSERT INTO WebResults (KOLLET, KOLLPA, KOLZAP, RTEZAP, CLAKLU, CLASIF, KATKLJ, LSLSIF, KOLDOD, KOLKRA, "
        "RTENAZ, SKUZAD, REZUVR, REZPOT) VALUES ($1, $2, $3, '999', '040', $4, 'ŽC', 'A', '2014-06-01', 'Kraj', "
        "'Tekma', 500, 3, $5) RETURNING WEBID",
        {year, discipline, kolzap, member, confirmed ? "true" : "false"});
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
    QTest::newRow("duplicate row") << "00300001" << QStringList{"Kovačič Jan|M", "Kovačič Jan|M"};
    QTest::newRow("club row missing") << "19900001" << QStringList{"Zupan Jernej|M"};
    QTest::newRow("foreign member") << "00109999" << QStringList{};
    QTest::newRow("unknown code") << "00177777" << QStringList{};
    QTest::newRow("partial code") << "00" << QStringList{};
}

void TestServer::memberStatement()
{
    QFETCH(QString, card);
    QFETCH(QStringList, rows);
    const auto res = testserver::execNamed(client.get(), statements::text(statements::qryClani),
                                           {{"KLUB", card.left(3)}, {"CLAN", card.mid(3, 5)}});
    QVERIFY_SQL(res.get());
    QCOMPARE(QString::fromUtf8(PQfname(res.get(), 0)), "priimekime");
    QCOMPARE(QString::fromUtf8(PQfname(res.get(), 1)), "claspo");
    QStringList got;
    for (int r = 0; r < PQntuples(res.get()); ++r)
        got << value(res.get(), r, 0) + u'|' + value(res.get(), r, 1);
    QCOMPARE(got, rows);
}

void TestServer::clubStatement_data()
{
    QTest::addColumn<QString>("club");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("first") << "001" << QStringList{"LK Ljubljana"};
    QTest::newRow("letters beyond ASCII") << "017" << QStringList{"LK Žalec"};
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
    QVERIFY2(disciplines.contains("T=Tarčno lokostrelstvo"), qPrintable(disciplines.join(", ")));

    // The primary index of la03kat is (KatSif, KatSpo): the client's key search passes the code first.
    res = testserver::exec(client.get(),
                           "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
                           "AND a.attnum = ANY (i.indkey) WHERE i.indrelid = 'la03kat'::regclass AND i.indisprimary "
                           "ORDER BY array_position(i.indkey::int2[], a.attnum)");
    QVERIFY_SQL(res.get());
    QCOMPARE(PQntuples(res.get()), 2);
    QCOMPARE(value(res.get(), 0, 0), "katsif");
    QCOMPARE(value(res.get(), 1, 0), "katspo");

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
            QVERIFY2(type == "XX" || type == "<null>", qPrintable(type));
        }
    }
    QCOMPARE(withoutTypeName, year == "2012" && discipline == "T" ? 2 : 0);
}

void TestServer::insertFillsAllTwentyColumns()
{
    // The sample's competition without a type.
    Params untyped = with(reportParams(), "TIP", "");
    for (const auto& [name, v] :
         Params{{"LET", "2012"}, {"TEKDOD", "2012-11-11"}, {"TEKKRA", "Vrhnika"}, {"TEKNAZ", "Trening tekma"}})
        untyped = with(untyped, name, v);
    const auto ins = testserver::execNamed(client.get(), statements::text(statements::qryAppWebData), untyped);
    QVERIFY_SQL(ins.get());
    QCOMPARE(QByteArray(PQcmdTuples(ins.get())), "1");

    // Read back by position, as the insert wrote it.
    const auto res = testserver::exec(admin.get(), "SELECT * FROM WebResults WHERE CLAKLU = '040'");
    QVERIFY_SQL(res.get());
    QCOMPARE(PQntuples(res.get()), 1);
    QVERIFY(PQnfields(res.get()) >= 21);
    const QStringList expected = {"2012", "T", "999", "999", "040", "00015", "<null>", "ŽC", "TL", "2012-11-11",
                                  "Vrhnika", "Trening tekma", "LK Vrhnika", "Golob Lara",
                                  "Članice", "Tradicionalni lok", "2160", "999", "f", "f"};
    for (int c = 0; c < 20; ++c)
        QCOMPARE(value(res.get(), 0, c), expected[c]);
    QVERIFY(value(res.get(), 0, 20) != "<null>"); // the key of our own
}

void TestServer::unconfirmedResultsPredicate()
{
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
    QCOMPARE(value(keys.get(), 0, 0), QString::number(mine1));
    QCOMPARE(value(keys.get(), 1, 0), QString::number(mine2));
}

void TestServer::statementsAreIndexLookups_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("values");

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
    const db::PositionalStatement stmt = db::toPositional(statements::text(lines));
    res.reset(PQprepare(client.get(), "plan", stmt.text.toUtf8().constData(), 0, nullptr));
    QVERIFY_SQL(res.get());
    QStringList quoted;
    for (const QString& v : values)
        quoted << u'\'' + v + u'\'';
    res = testserver::exec(client.get(), "EXPLAIN EXECUTE plan(" + quoted.join(',') + ")");
    QVERIFY_SQL(res.get());
    QStringList plan;
    for (int r = 0; r < PQntuples(res.get()); ++r)
        plan << value(res.get(), r, 0);
    testserver::exec(client.get(), "DEALLOCATE plan");
    testserver::exec(client.get(), "RESET enable_seqscan");
    QVERIFY2(!plan.join('\n').contains("Seq Scan"), qPrintable(plan.join('\n')));
    QVERIFY2(plan.join('\n').contains("Index"), qPrintable(plan.join('\n')));
}

void TestServer::clientCannotWrite_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("sqlState");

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
    QTest::newRow("choose the key") << "INSERT INTO WebResults (KATKLJ, LSLSIF, SKUZAD, REZUVR, WEBID) "
                                       "VALUES ('MC', 'A', 1, 1, 1)"
                                    << denied;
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
    QTest::newRow("score above 2160 in place") << "UPDATE WebResults SET SKUZAD = 2161 WHERE CLAKLU = '040'"
                                               << "23514";
    QTest::newRow("no score in place") << "UPDATE WebResults SET SKUZAD = NULL WHERE CLAKLU = '040'" << "23502";
}

void TestServer::clientCannotWrite()
{
    QFETCH(QString, sql);
    QFETCH(QString, sqlState);
    adminInsertReport("2014", "T", "999", false); // so that updates of own rows reach a row
    const auto res = testserver::exec(client.get(), sql);
    QVERIFY2(!testserver::succeeded(res.get()), "the server let the client do it");
    QCOMPARE(testserver::sqlState(res.get()), sqlState);
    // Nothing about the register changed either way.
    const auto count = testserver::exec(admin.get(), "SELECT count(*) FROM lz04cla");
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
    const auto count = testserver::exec(admin.get(), "SELECT count(*) FROM WebResults WHERE CLAKLU = '040'");
    QCOMPARE(value(count.get(), 0, 0), "0");
}

void TestServer::confirmedReportIsUntouchable()
{
    const QString confirmed = QString::number(adminInsertReport("2014", "T", "999", true));
    const QString open = QString::number(adminInsertReport("2014", "T", "999", false));

    for (const QString& sql : {QStringLiteral("UPDATE WebResults SET SKUZAD = 600, REZUVR = 1, KOLDOD = '2014-07-01' "
                                              "WHERE WEBID = $1"),
                               QStringLiteral("DELETE FROM WebResults WHERE WEBID = $1")}) {
        auto res = testserver::exec(client.get(), sql, {confirmed});
        QVERIFY_SQL(res.get());
        QCOMPARE(QByteArray(PQcmdTuples(res.get())), "0"); // reaches no row
    }
    auto res = testserver::exec(admin.get(), "SELECT SKUZAD, REZUVR, KOLDOD FROM WebResults WHERE WEBID = $1",
                                {confirmed});
    QCOMPARE(PQntuples(res.get()), 1);
    QCOMPARE(value(res.get(), 0, 0) + ' ' + value(res.get(), 0, 1) + ' ' + value(res.get(), 0, 2), "500 3 2014-06-01");

    // The same on an unconfirmed report reaches it.
    res = testserver::exec(client.get(), "UPDATE WebResults SET SKUZAD = 600, REZUVR = 1, KOLDOD = '2014-07-01' "
                                         "WHERE WEBID = $1", {open});
    QVERIFY_SQL(res.get());
    QCOMPARE(QByteArray(PQcmdTuples(res.get())), "1");
    res = testserver::exec(client.get(), "DELETE FROM WebResults WHERE WEBID = $1", {open});
    QVERIFY_SQL(res.get());
    QCOMPARE(QByteArray(PQcmdTuples(res.get())), "1");
}

void TestServer::requestIdStoresOnce()
{
    // The saving transaction sets the id; the column takes it, and the same id again is refused.
    const QString id = "6f1c2a4e-0b1d-4c8e-9a55-3d2b7e9f0c11";
    const QString insert = statements::text(statements::qryAppWebData);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto res = testserver::exec(client.get(), "BEGIN");
        res = testserver::exec(client.get(), "SELECT set_config('archery.request', $1, true)", {id});
        QVERIFY_SQL(res.get());
        res = testserver::execNamed(client.get(), insert, reportParams());
        if (attempt == 0) {
            QVERIFY_SQL(res.get());
        } else {
            QCOMPARE(testserver::sqlState(res.get()), "23505");
            QCOMPARE(PQresultErrorField(res.get(), PG_DIAG_CONSTRAINT_NAME), "webresults_request");
        }
        res = testserver::exec(client.get(), attempt == 0 ? "COMMIT" : "ROLLBACK");
    }
    // Without the setting (a later transaction, another program) the column stays empty.
    for (int later = 0; later < 2; ++later) {
        const auto res = testserver::execNamed(client.get(), insert, reportParams());
        QVERIFY_SQL(res.get());
    }
    QCOMPARE(testserver::adminValue("SELECT string_agg(coalesce(WEBREQ::text, '-'), ' ' ORDER BY WEBID) "
                                    "FROM WebResults WHERE CLAKLU = '040'"),
             id + " - -");
}

void TestServer::auditRecordsEveryChange()
{
    testserver::adminValue("DELETE FROM WebResultsAudit");
    auto res = testserver::execNamed(client.get(), statements::text(statements::qryAppWebData), reportParams());
    QVERIFY_SQL(res.get());
    const QString id = testserver::adminValue("SELECT WEBID FROM WebResults WHERE CLAKLU = '040'");
    res = testserver::exec(client.get(), "UPDATE WebResults SET SKUZAD = 1200 WHERE WEBID = $1", {id});
    QVERIFY_SQL(res.get());
    testserver::adminValue("UPDATE WebResults SET REZPOT = true WHERE WEBID = $1", {id}); // staff confirm it
    testserver::adminValue("DELETE FROM WebResults WHERE WEBID = $1", {id});

    const QString trail = testserver::adminValue(
        "SELECT string_agg(concat_ws(' ', AUDLOGIN, AUDOP, AUDOLD->>'skuzad', AUDOLD->>'rezpot', AUDNEW->>'skuzad', "
        "AUDNEW->>'rezpot'), '; ' ORDER BY AUDID) FROM WebResultsAudit WHERE WEBID = $1",
        {id});
    QCOMPARE(trail, "tarmelo INSERT 2160 false; tarmelo UPDATE 2160 false 1200 false; "
                    "archery_admin UPDATE 1200 false 1200 true; archery_admin DELETE 1200 true");
    QCOMPARE(testserver::adminValue("SELECT bool_and(AUDTIME <= clock_timestamp() AND AUDTIME > now() - "
                                    "interval '1 minute') FROM WebResultsAudit WHERE WEBID = $1",
                                    {id}),
             "t");
}

void TestServer::plaintextRefused()
{
    QVERIFY(PQsslInUse(client.get()));

    const auto s = testserver::settings();
    const QByteArray port = QByteArray::number(s.port);
    const QByteArray passFile = QFile::encodeName(s.passwordFile);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        const char* keys[] = {"host", "port", "dbname", "user", "passfile", "sslmode", nullptr};
        const char* values[] = {host, port.constData(), "Archery", "tarmelo", passFile.constData(), "disable", nullptr};
        db::ConnectionHandle conn(PQconnectdbParams(keys, values, 0), &PQfinish);
        QVERIFY2(PQstatus(conn.get()) != CONNECTION_OK, host);
        QVERIFY2(QByteArray(PQerrorMessage(conn.get())).contains("no encryption"), PQerrorMessage(conn.get()));
    }
}

void TestServer::initRefusesFolderWithServer()
{
    QProcess init;
    init.start(QStringLiteral(TARMELO_SOURCE_DIR "/server/archery-server"), {"init", testserver::serverDir()});
    QVERIFY(init.waitForFinished(60000));
    QCOMPARE(init.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(init.readAllStandardError());
    QVERIFY2(err.contains("already holds a server"), qPrintable(err));
    // The running server is untouched.
    const auto res = testserver::exec(client.get(), "SELECT 1");
    QVERIFY_SQL(res.get());
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
