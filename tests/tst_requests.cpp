// Settling a save whose outcome the client does not know, on the server: a settled id is never
// stored afterwards, a stored one is found, and an insert and a settle of one id never both win.
#include "data/statements.h"
#include "platform/db/sqlparameters.h"
#include "tests/support/testserver.h"

#include <QElapsedTimer>
#include <QTest>
#include <QUuid>

#include <thread>

using testserver::Params;

namespace {

// A report the window could send: the sample archer at the first 2012 target competition.
Params report(int score)
{
    const auto admin = testserver::connectAdmin();
    // The order by date and then number makes LIMIT 1 pick the same competition each time. The
    // test takes its type, date, place and name from the server, so they agree with the calendar.
    const auto competition = testserver::exec(
        admin.get(), "SELECT KolTip, KOLDOD::text, KOLKRA, KOLNAZ FROM lb01kolSel WHERE KolLet = '2012' AND "
                     "KolLpa = 'T' ORDER BY KOLDOD, KolZap LIMIT 1");
    const auto field = [&](int column) { return QString::fromUtf8(PQgetvalue(competition.get(), 0, column)); };
    return {{"LET", "2012"},         {"DIS", "T"},           {"KLU", "038"},           {"CLA", "00007"},
            {"TIP", field(0)},       {"KAT", "ŽK"},          {"LSL", "TL"},            {"TEKDOD", field(1)},
            {"TEKKRA", field(2)},    {"TEKNAZ", field(3)},   {"KLUNAZ", "LK Izola"},   {"CLAIME", "Žnidaršič Špela"},
            {"KATNAZ", "Kadetinje"}, {"LSLNAZ", "Tradicionalni lok"}, {"SKUZAD", QString::number(score)},
            {"REZUVR", "4"}};
}

// Every test needs ids of its own: init() clears the reports but not the ledger, where an id once
// settled stays settled.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The saving transaction's first steps, as the client sends them, left open.
void beginInsert(PGconn* conn, const QString& id, int score)
{
    QVERIFY_SQL(testserver::exec(conn, "BEGIN").get());
    // The id travels as a setting, not as a parameter of the insert. The third argument, true,
    // limits it to the current transaction, so it must come after BEGIN and has to be set again in
    // the next one.
    QVERIFY_SQL(testserver::exec(conn, "SELECT set_config($1, $2, true)", {statements::requestSetting, id}).get());
    QVERIFY_SQL(testserver::execNamed(conn, statements::text(statements::qryAppWebData), report(score)).get());
}

// Three outcomes in one string: the WEBID of the stored report, "<null>" when the id was not
// stored and now never will be, or "error: " with the server's text. Null is kept apart from an
// empty value, since PQgetvalue returns an empty string for both.
QString settle(PGconn* conn, const QString& id)
{
    const auto res = testserver::exec(conn, statements::requestSettle, {id});
    if (!testserver::succeeded(res.get()))
        return "error: " + testserver::errorText(res.get());
    return PQgetisnull(res.get(), 0, 0) ? "<null>" : QString::fromUtf8(PQgetvalue(res.get(), 0, 0));
}

QString rowsWith(const QString& id)
{
    return testserver::adminValue("SELECT count(*) FROM WebResults WHERE WEBREQ = $1::uuid", {id});
}

// The primary message of a failed statement.
QString message(const PGresult* res)
{
    return QString::fromUtf8(PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY));
}

// Waits until the connection's backend waits for a lock.
bool waitsForLock(PGconn* conn)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        if (testserver::adminValue("SELECT wait_event_type FROM pg_stat_activity WHERE pid = $1",
                                   {QString::number(PQbackendPID(conn))}) == "Lock")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

class TestRequests : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settledIdIsNeverStored();
    void storedIdIsFound();
    void settleWaitsForOpenInsert_data();
    void settleWaitsForOpenInsert();
    void insertWaitsForOpenSettle();
    void indexAloneRefusesSecondRow();
    void ledgerAloneRefusesSecondRow_data();
    void ledgerAloneRefusesSecondRow();
    void clientCannotReachTheLedger_data();
    void clientCannotReachTheLedger();
};

// Deletes only the sample archer's reports, which are the ones report() creates.
void TestRequests::init()
{
    testserver::adminValue("DELETE FROM WebResults WHERE CLAKLU = '038' AND CLASIF = '00007'");
}

void TestRequests::settledIdIsNeverStored()
{
    const auto client = testserver::connectClient();
    const QString id = newId();
    // Sent outside a transaction, so the settle is committed at once and holds for the
    // transactions that follow.
    QCOMPARE(settle(client.get(), id), "<null>");
    // The late insert is refused and leaves nothing.
    QVERIFY_SQL(testserver::exec(client.get(), "BEGIN").get());
    QVERIFY_SQL(testserver::exec(client.get(), "SELECT set_config($1, $2, true)", {statements::requestSetting, id}).get());
    const auto late = testserver::execNamed(client.get(), statements::text(statements::qryAppWebData), report(700));
    // 23514 is PostgreSQL's check_violation. A settled id is thus told apart from one already
    // stored, which gives 23505.
    QCOMPARE(testserver::sqlState(late.get()), "23514");
    // After an error the server refuses further statements until the transaction is ended, and the
    // connection is used again below.
    QVERIFY_SQL(testserver::exec(client.get(), "ROLLBACK").get());
    QCOMPARE(rowsWith(id), "0");
    // Asking again gives the same answer; another id is not touched.
    QCOMPARE(settle(client.get(), id), "<null>");
    const QString other = newId();
    // A new id on the same connection is stored as usual, so the refusal belongs to the id and not
    // to the session.
    beginInsert(client.get(), other, 701);
    QVERIFY_SQL(testserver::exec(client.get(), "COMMIT").get());
    QCOMPARE(rowsWith(other), "1");
}

void TestRequests::storedIdIsFound()
{
    const auto client = testserver::connectClient();
    const QString id = newId();
    beginInsert(client.get(), id, 710);
    QVERIFY_SQL(testserver::exec(client.get(), "COMMIT").get());
    const QString webid = testserver::adminValue("SELECT WEBID FROM WebResults WHERE WEBREQ = $1::uuid", {id});
    // Settling a stored id returns its WEBID and changes nothing, so the second call must agree
    // with the first.
    QCOMPARE(settle(client.get(), id), webid);
    QCOMPARE(settle(client.get(), id), webid);
    // The same id again counts as stored: the error the client takes for "stored before".
    QVERIFY_SQL(testserver::exec(client.get(), "BEGIN").get());
    QVERIFY_SQL(testserver::exec(client.get(), "SELECT set_config($1, $2, true)", {statements::requestSetting, id}).get());
    const auto again = testserver::execNamed(client.get(), statements::text(statements::qryAppWebData), report(711));
    QCOMPARE(testserver::sqlState(again.get()), "23505");
    // The code 23505 alone would fit any unique constraint; the constraint's name is what ties the
    // error to the request id.
    QCOMPARE(QString::fromUtf8(PQresultErrorField(again.get(), PG_DIAG_CONSTRAINT_NAME)), statements::requestIndex);
    QVERIFY_SQL(testserver::exec(client.get(), "ROLLBACK").get());
    QCOMPARE(rowsWith(id), "1");
}

void TestRequests::settleWaitsForOpenInsert_data()
{
    QTest::addColumn<bool>("commit");
    QTest::newRow("the insert commits") << true;
    QTest::newRow("the insert rolls back") << false;
}

// The insert goes first and stays open. With a commit the settle must return a WEBID and one row
// must exist; with a rollback it must return null and there must be none.
void TestRequests::settleWaitsForOpenInsert()
{
    QFETCH(bool, commit);
    const auto inserting = testserver::connectClient();
    const auto settling = testserver::connectClient();
    const QString id = newId();
    beginInsert(inserting.get(), id, 720);
    // The settle of the same id waits for the insert's transaction, and then agrees with it.
    const QByteArray text = statements::requestSettle.toUtf8(), value = id.toUtf8();
    const char* values[] = {value.constData()};
    // Sent without waiting for the reply. A blocking call would never return, because this same
    // thread has to end the insert's transaction that the settle waits for.
    QVERIFY(PQsendQueryParams(settling.get(), text.constData(), 1, nullptr, values, nullptr, nullptr, 0));
    QVERIFY(waitsForLock(settling.get()));
    QVERIFY_SQL(testserver::exec(inserting.get(), commit ? "COMMIT" : "ROLLBACK").get());
    const db::ResultHandle settled(PQgetResult(settling.get()), &PQclear);
    QVERIFY_SQL(settled.get());
    // libpq holds a connection busy until PQgetResult has returned null, so the remaining results
    // are fetched and freed.
    while (PGresult* rest = PQgetResult(settling.get()))
        PQclear(rest);
    QCOMPARE(bool(PQgetisnull(settled.get(), 0, 0)), !commit);
    QCOMPARE(rowsWith(id), commit ? "1" : "0");
}

// The same race the other way round: the settle comes first and is not yet committed, so the
// insert can be neither accepted nor refused until it is.
void TestRequests::insertWaitsForOpenSettle()
{
    // A settle inside a transaction someone keeps open (psql, say): the insert waits for it.
    const auto settling = testserver::connectClient();
    const auto inserting = testserver::connectClient();
    const QString id = newId();
    QVERIFY_SQL(testserver::exec(settling.get(), "BEGIN").get());
    QCOMPARE(settle(settling.get(), id), "<null>");
    QVERIFY_SQL(testserver::exec(inserting.get(), "BEGIN").get());
    QVERIFY_SQL(testserver::exec(inserting.get(), "SELECT set_config($1, $2, true)", {statements::requestSetting, id}).get());
    // The insert has to be sent without blocking, so its named parameters are turned into numbered
    // ones by hand.
    const db::PositionalStatement insert = db::toPositional(statements::text(statements::qryAppWebData));
    // With equal counts, no value is left without a place in the statement and no place without a
    // value.
    QCOMPARE(insert.names.size(), report(730).size());
    std::vector<QByteArray> bytes;
    const Params params = report(730);
    // Goes by the statement's order, not by that of report(): names[0] gets the value for $1,
    // names[1] the one for $2. Letter case is ignored.
    for (const QString& name : insert.names)
        for (const auto& [n, v] : params)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                bytes.push_back(v.toUtf8());
    // Holds bare pointers into bytes, which must stay alive and unchanged until the statement has
    // been sent.
    std::vector<const char*> values;
    for (const QByteArray& b : bytes)
        values.push_back(b.constData());
    const QByteArray text = insert.text.toUtf8();
    QVERIFY(PQsendQueryParams(inserting.get(), text.constData(), int(values.size()), nullptr, values.data(), nullptr,
                              nullptr, 0));
    QVERIFY(waitsForLock(inserting.get()));
    QVERIFY_SQL(testserver::exec(settling.get(), "COMMIT").get());
    const db::ResultHandle inserted(PQgetResult(inserting.get()), &PQclear);
    while (PGresult* rest = PQgetResult(inserting.get()))
        PQclear(rest);
    // The settle has won, so the insert ends with the same refusal as one that comes long after.
    QCOMPARE(testserver::sqlState(inserted.get()), "23514");
    QVERIFY_SQL(testserver::exec(inserting.get(), "ROLLBACK").get());
    QCOMPARE(rowsWith(id), "0");
}

// Two nets keep a request id to one row: the ledger's trigger and the unique index. Each is
// tried with the other out of the way, in a transaction of the owner's that is rolled back (or
// dropped with its connection, whatever happens).
void TestRequests::indexAloneRefusesSecondRow()
{
    const auto admin = testserver::connectAdmin();
    const QString id = newId();
    QVERIFY_SQL(testserver::exec(admin.get(), "BEGIN").get());
    // PostgreSQL undoes ALTER TABLE with the transaction, so the rollback below also turns the
    // trigger back on.
    QVERIFY_SQL(testserver::exec(admin.get(), "ALTER TABLE WebResults DISABLE TRIGGER webresults_request").get());
    // One setting serves both inserts, as they share the transaction and the id.
    QVERIFY_SQL(testserver::exec(admin.get(), "SELECT set_config($1, $2, true)", {statements::requestSetting, id}).get());
    QVERIFY_SQL(testserver::execNamed(admin.get(), statements::text(statements::qryAppWebData), report(740)).get());
    const auto second = testserver::execNamed(admin.get(), statements::text(statements::qryAppWebData), report(741));
    QCOMPARE(testserver::sqlState(second.get()), "23505");
    QCOMPARE(QString::fromUtf8(PQresultErrorField(second.get(), PG_DIAG_CONSTRAINT_NAME)), statements::requestIndex);
    // This is PostgreSQL's own wording for a unique index, where the ledger has a message of its
    // own. It shows which of the two refused, and it needs a server that reports in English.
    QVERIFY2(message(second.get()).startsWith("duplicate key value"), qPrintable(message(second.get())));
    QVERIFY_SQL(testserver::exec(admin.get(), "ROLLBACK").get());
    QCOMPARE(rowsWith(id), "0");
}

void TestRequests::ledgerAloneRefusesSecondRow_data()
{
    QTest::addColumn<bool>("firstDeleted");

    QTest::newRow("the first row there, the index dropped") << false;
    // The index no longer holds the id then.
    QTest::newRow("the first row deleted since") << true;
}

// The first insert is either committed and its row then deleted, or made in the open transaction
// after the index is dropped. Either way no index entry can stop the second, so only the ledger is
// left to refuse it.
void TestRequests::ledgerAloneRefusesSecondRow()
{
    QFETCH(bool, firstDeleted);
    const QString id = newId();
    const auto client = testserver::connectClient();
    const auto admin = testserver::connectAdmin();
    // Dropping the index takes the owner's rights; the other case runs as the client does.
    PGconn* const inserting = firstDeleted ? client.get() : admin.get();
    if (firstDeleted) {
        beginInsert(inserting, id, 750);
        QVERIFY_SQL(testserver::exec(inserting, "COMMIT").get());
        QCOMPARE(rowsWith(id), "1");
        testserver::adminValue("DELETE FROM WebResults WHERE WEBREQ = $1::uuid", {id});
        // The COMMIT ended the first transaction and its setting with it, so the second insert
        // needs a new transaction and, below, the id set again.
        QVERIFY_SQL(testserver::exec(inserting, "BEGIN").get());
    } else {
        QVERIFY_SQL(testserver::exec(inserting, "BEGIN").get());
        // Undone by the ROLLBACK at the end, like the rows inserted after it.
        QVERIFY_SQL(testserver::exec(inserting, "DROP INDEX webresults_request").get());
        QVERIFY_SQL(testserver::exec(inserting, "SELECT set_config($1, $2, true)", {statements::requestSetting, id}).get());
        QVERIFY_SQL(testserver::execNamed(inserting, statements::text(statements::qryAppWebData), report(750)).get());
    }
    QVERIFY_SQL(testserver::exec(inserting, "SELECT set_config($1, $2, true)", {statements::requestSetting, id}).get());
    const auto second = testserver::execNamed(inserting, statements::text(statements::qryAppWebData), report(751));
    QCOMPARE(testserver::sqlState(second.get()), "23505");
    // The code is the same as the index would give, so the message is what proves that the ledger
    // refused.
    QCOMPARE(message(second.get()), "The report's request is stored already");
    QVERIFY_SQL(testserver::exec(inserting, "ROLLBACK").get());
    // Zero in both cases: the first row was either deleted earlier or rolled back just now.
    QCOMPARE(rowsWith(id), "0");
}

// Each statement would get round the rule of one row for each id if the client were allowed to run
// it, so each must fail.
void TestRequests::clientCannotReachTheLedger_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("read") << "SELECT count(*) FROM WebRequests";
    QTest::newRow("mark stored") << "INSERT INTO WebRequests (WEBREQ, REQSTATE) VALUES (gen_random_uuid(), 'stored')";
    QTest::newRow("undo a settle") << "UPDATE WebRequests SET REQSTATE = 'stored'";
    QTest::newRow("forget a settle") << "DELETE FROM WebRequests";
    QTest::newRow("turn the check off") << "ALTER TABLE WebResults DISABLE TRIGGER webresults_request";
}

void TestRequests::clientCannotReachTheLedger()
{
    QFETCH(QString, sql);
    const auto client = testserver::connectClient();
    const auto res = testserver::exec(client.get(), sql);
    QVERIFY2(!testserver::succeeded(res.get()), qPrintable(sql));
    // Class 42 includes 42501, insufficient_privilege. A failure of another kind, such as a lost
    // connection, must not pass for a refusal.
    QVERIFY2(testserver::sqlState(res.get()).startsWith("42"), qPrintable(testserver::errorText(res.get())));
}

QTEST_GUILESS_MAIN(TestRequests)
#include "tst_requests.moc"
