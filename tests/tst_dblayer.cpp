// The database layer and the data module against the test server.
#include "data/dtmVnos.h"
#include "data/statements.h"
#include "platform/db/error.h"
#include "platform/db/sqlparameters.h"
#include "tests/support/heldrequests.h"
#include "tests/support/tcprelay.h"
#include "tests/support/testserver.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <QElapsedTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <exception>
#include <functional>
#include <stdexcept>
#include <tuple>

namespace {


// The scores of the test club's reports on the server, in order, joined by commas.
QString storedScores()
{
    return testserver::adminValue(
        "SELECT string_agg(SKUZAD::text, ',' ORDER BY SKUZAD) FROM WebResults WHERE CLAKLU = '040'");
}

void bindReport(db::Query& q, const QString& tip, const QString& kraj)
{
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"LET", "2014"}, {"DIS", "T"}, {"KLU", "040"}, {"CLA", "00015"}, {"KAT", "ŽC"}, {"LSL", "A"},
             {"TEKNAZ", "Odprto prvenstvo LK Vrhnika"}, {"KLUNAZ", "LK Vrhnika"}, {"CLAIME", "Golob Lara"}, {"KATNAZ", "Članice"},
             {"LSLNAZ", "Ukrivljeni lok"}})
        q.setParamText(QString::fromUtf8(name), QString::fromUtf8(value));
    q.setParamText("TIP", tip);
    q.setParamText("TEKKRA", kraj);
    q.setParamDate("TEKDOD", QDate(2014, 3, 5));
    q.setParamInteger("SKUZAD", 1440);
    q.setParamInteger("REZUVR", 12);
}

} // namespace

// A wait hook that lets the wait go on for 300 ms and then stops it (or throws), counting its
// calls and keeping the host it was told of.
struct StoppingHook {
    explicit StoppingHook(db::Session& session, bool throws = false)
    {
        session.setWaitHook([this, throws](const db::WaitState& wait) {
            ++calls;
            host = wait.host;
            if (wait.elapsedMs < 300)
                return true;
            callsAtStop = calls;
            if (throws)
                throw std::runtime_error("stop");
            return false;
        });
    }
    int calls = 0;
    int callsAtStop = -1;
    QString host;
};

class TestDbLayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void creationConnectsAndOpensTables();
    void memberAndClubThroughLayer();
    void calendarFields();
    void calendarInClientOrder();
    void closedAndEmptyDatasetsReadEmpty();
    void openDatasetRefusesExecute();
    void emptyTextGoesAsNull();
    void textWithNulRefused();
    void categoryFilterAndKeySearch_data();
    void categoryFilterAndKeySearch();
    void badFilterKeepsOldOne_data();
    void badFilterKeepsOldOne();
    void editOfMissingRowChangesNothing_data();
    void editOfMissingRowChangesNothing();
    void liveResultSendsKeyFirst();
    void liveEditOverRowChangedMeanwhileRefused();
    void liveDelete();
    void editOrDeleteReachingNoRowIsError_data();
    void editOrDeleteReachingNoRowIsError();
    void loginRefused_data();
    void loginRefused();
    void passwordFileOthersCanRead();
    void keepAliveProbesOn();
    void replyDeadline();
    void statementObserverSeesWhatIsSent();
    void connectionBrokenAfterSend_data();
    void connectionBrokenAfterSend();
    void mendThatFailsSaysWhy_data();
    void mendThatFailsSaysWhy();
    void destructionClosesTablesInOrder();
    void cancelledRead_data();
    void cancelledRead();
    void cancelledOnceOnlyWrite_data();
    void cancelledOnceOnlyWrite();
    void requestInsideWaitRefused();
    void cancelledConnect();

private:
    // A data module through the relay, connected, with a reply time-out far beyond any wait the
    // tests mean to end themselves.
    std::unique_ptr<TdmVnos> moduleThrough(const TcpRelay& relay);
    std::unique_ptr<TdmVnos> createdModule(const QString& settingsPath = testserver::settingsPath());
    void openOwnReports(TdmVnos& dm);
    qlonglong addReport(int score);

    static constexpr int waitLongerThanThis = 20; // s
    db::ConnectionHandle admin{nullptr, &PQfinish};
    QTemporaryDir dir;
};

void TestDbLayer::initTestCase()
{
    admin = testserver::connectAdmin();
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

void TestDbLayer::init()
{
    testserver::adminValue("DELETE FROM WebResults WHERE CLAKLU = '040' RETURNING 1");
}

std::unique_ptr<TdmVnos> TestDbLayer::createdModule(const QString& settingsPath)
{
    auto dm = std::make_unique<TdmVnos>(settingsPath);
    dm->DataModuleCreate();
    return dm;
}

qlonglong TestDbLayer::addReport(int score)
{
    return testserver::adminValue(
               "INSERT INTO WebResults VALUES ('2014', 'T', '999', '999', '040', '00015', 'OT', 'MC', 'A', "
               "'2014-06-01', 'Kraj', 'Tekma', 'Klub', 'Ime', 'Člani', 'Ukrivljeni lok', $1, 3, false, false) "
               "RETURNING WEBID",
               {QString::number(score)})
        .toLongLong();
}

void TestDbLayer::openOwnReports(TdmVnos& dm)
{
    dm.qrySelWebData.setParamText("Let", "2014");
    dm.qrySelWebData.setParamText("Dis", "T");
    dm.qrySelWebData.setParamText("Klu", "040");
    dm.qrySelWebData.setParamText("Cla", "00015");
    dm.qrySelWebData.close();
    dm.qrySelWebData.execute();
}

void TestDbLayer::creationConnectsAndOpensTables()
{
    auto dm = std::make_unique<TdmVnos>(testserver::settingsPath());
    QVERIFY(!dm->tblKat.isOpen());
    dm->DataModuleCreate();
    QVERIFY(dm->DBISAMSession.isOpen());
    // The category table starts filtered to men; the bow styles all show.
    QCOMPARE(dm->tblKat.recordCount(), 5);
    QCOMPARE(dm->tblSlg.recordCount(), 6);
    QCOMPARE(dm->tblKat.fieldText("KatSpo"), "M");
    dm->DataModuleDestroy();
    QVERIFY(!dm->tblKat.isOpen());
    QVERIFY(!dm->tblSlg.isOpen());
}

void TestDbLayer::memberAndClubThroughLayer()
{
    auto dm = createdModule();
    auto& clani = dm->qryClani;
    const auto lookUp = [&](const QString& club, const QString& member) {
        clani.close();
        clani.setParamText("klub", club); // letter case of the name does not matter
        clani.setParamText("CLAN", member);
        clani.execute();
    };
    lookUp("001", "00001");
    QCOMPARE(clani.recordCount(), 1);
    QCOMPARE(clani.fieldText("PriimekIme"), "Novak Luka");
    QCOMPARE(clani.fieldText("ClaSpo"), "M");
    lookUp("003", "00001");
    QCOMPARE(clani.recordCount(), 2); // the duplicate row counts
    lookUp("00", "");                 // a partial code: an empty member code goes as NULL
    QCOMPARE(clani.recordCount(), 0);
    QCOMPARE(clani.fieldText("PriimekIme"), QString());

    dm->qryKlubi.close();
    dm->qryKlubi.setParamText("KLUB", "017");
    dm->qryKlubi.execute();
    QCOMPARE(dm->qryKlubi.fieldText("KluNaz"), "LK Žalec");

    dm->qryPanoge.close();
    dm->qryPanoge.execute();
    QStringList codes;
    for (dm->qryPanoge.first(); !dm->qryPanoge.eof(); dm->qryPanoge.next())
        codes << dm->qryPanoge.fieldText("LpaSif");
    QCOMPARE(codes.size(), 4);
    QVERIFY(codes.contains("T"));
    QVERIFY(dm->qryPanoge.eof());
    QCOMPARE(dm->qryPanoge.currentRow(), 3); // next() at the end stays on the last row
}

void TestDbLayer::calendarInClientOrder()
{
    // Inserted out of order so that the server's own order is unlikely to be the right one:
    // equal first days go by the table's key, a competition without a first day goes last.
    const auto cleanUp = qScopeGuard(
        [] { testserver::adminValue("DELETE FROM lb01kolSel WHERE KolLet = '2013' RETURNING 1"); });
    for (const auto& [number, day, place] : {std::tuple{"003", "'2013-05-04'", "C"}, {"004", "NULL", "D"},
                                             {"002", "'2013-05-04'", "B"}, {"001", "'2013-06-01'", "E"},
                                             {"005", "'2013-01-02'", "A"}})
        testserver::adminValue(QStringLiteral("INSERT INTO lb01kolSel (KolLet, KolLpa, KolZap, KOLDOD, KOLKRA, KOLNAZ) "
                                              "VALUES ('2013', 'T', '%1', %2, '%3', 'Tekma') RETURNING 1")
                                   .arg(number, day, place));
    auto dm = createdModule();
    auto& koledar = dm->qryKoledar;
    koledar.setParamText("LET", "2013");
    koledar.setParamText("DIS", "T");
    koledar.execute();
    QCOMPARE(koledar.currentRow(), 0);
    QStringList places;
    for (koledar.first(); !koledar.eof(); koledar.next())
        places << koledar.fieldText("KOLKRA");
    QCOMPARE(places, QStringList({"A", "B", "C", "E", "D"}));
    // The key rides along unseen.
    QCOMPARE(koledar.fieldIndex("KolZap"), -1);
}

void TestDbLayer::calendarFields()
{
    auto dm = createdModule();
    bool panelEnabled = false;
    int changes = 0;
    QObject::connect(dm.get(), &TdmVnos::currentCompetitionChanged, [&](bool enabled) {
        panelEnabled = enabled;
        ++changes;
    });
    auto& koledar = dm->qryKoledar;
    koledar.setParamText("LET", "2012");
    koledar.setParamText("DIS", "T");
    koledar.execute();
    QCOMPARE(changes, 1); // opening is a data change
    QVERIFY(panelEnabled);
    QCOMPARE(koledar.recordCount(), 10);
    int withoutTypeName = 0;
    for (koledar.first(); !koledar.eof(); koledar.next()) {
        const QDate first = koledar.fieldDate("KOLDOD");
        QVERIFY(first.isValid());
        QCOMPARE(koledar.fieldText("KolDOd"), QLocale().toString(first, QLocale::ShortFormat));
        withoutTypeName += koledar.fieldText("TLTNAZ").isEmpty() ? 1 : 0;
    }
    QCOMPARE(withoutTypeName, 2);

    // An empty calendar disables the entry panel.
    koledar.close();
    koledar.setParamText("LET", "2013");
    koledar.execute();
    QVERIFY(!panelEnabled);
}

void TestDbLayer::closedAndEmptyDatasetsReadEmpty()
{
    auto dm = createdModule();
    QCOMPARE(dm->qryKoledar.fieldText("KOLNAZ"), QString()); // declared, closed
    QCOMPARE(dm->qryKoledar.fieldDate("KOLDOD"), QDate());
    QCOMPARE(dm->qryKoledar.recordCount(), 0);
    QCOMPARE(dm->qryKoledar.fieldIndex("kolnaz"), 4); // among the declared fields
    QCOMPARE(dm->qryKoledar.fieldIndex("Nothing"), -1);
    QVERIFY(errorOf([&] { dm->qryKoledar.fieldText("Nothing"); }).contains("Field 'Nothing' not found"));
    QVERIFY(errorOf([&] { dm->qryClani.fieldText("PriimekIme"); }).contains("not found")); // not declared
    QVERIFY(errorOf([&] { dm->qryClani.setParamText("NOPE", "x"); }).contains("Parameter 'NOPE' not found"));
}

void TestDbLayer::openDatasetRefusesExecute()
{
    auto dm = createdModule();
    dm->qryPanoge.execute();
    QCOMPARE(errorOf([&] { dm->qryPanoge.execute(); }), "Cannot perform this operation on an open dataset");
    QCOMPARE(dm->qryPanoge.recordCount(), 4); // still open, rows unchanged

    // The insert leaves the query closed, so it can run again without closing.
    bindReport(dm->qryAppWebData, "OT", "Vrhnika");
    dm->qryAppWebData.execute();
    QVERIFY(!dm->qryAppWebData.isOpen());
    dm->qryAppWebData.execute();
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE CLAKLU = '040'"), "2");
}

void TestDbLayer::emptyTextGoesAsNull()
{
    auto dm = createdModule();
    bindReport(dm->qryAppWebData, "", "Vrhnika   ");
    // The sample's competition without a type.
    dm->qryAppWebData.setParamText("LET", "2012");
    dm->qryAppWebData.setParamText("TEKNAZ", "Trening tekma");
    dm->qryAppWebData.setParamDate("TEKDOD", QDate(2012, 11, 11));
    dm->qryAppWebData.execute();
    QCOMPARE(dm->qryAppWebData.rowsAffected(), 1);
    QCOMPARE(testserver::adminValue("SELECT coalesce(KOLTIP, '<null>') || '|' || KOLKRA || '|' || KOLDOD || '|' || SKUZAD "
                              "FROM WebResults WHERE CLAKLU = '040'"),
             "<null>|Vrhnika|2012-11-11|1440");
}

void TestDbLayer::textWithNulRefused()
{
    // libpq would cut the value at the NUL and store the rest unseen.
    auto dm = createdModule();
    QVERIFY_THROWS_EXCEPTION(db::Error, bindReport(dm->qryAppWebData, "", QStringLiteral("Kranj") + QChar(u'\0') +
                                                                          QStringLiteral("Bled")));
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE CLAKLU = '040'"), "0");
}

void TestDbLayer::categoryFilterAndKeySearch_data()
{
    QTest::addColumn<QString>("filter");   // empty: the initial filter
    QTest::addColumn<QStringList>("key");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("firstName"); // current row after the filter
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("afterSearch");

    QTest::newRow("initial filter, code then sex") << "" << QStringList{"V", "M"} << 5 << "Člani" << true << "Veterani";
    QTest::newRow("other sex not found under the filter")
        << "" << QStringList{"C", "Ž"} << 5 << "Člani" << false << "Člani";
    QTest::newRow("women") << "KatSpo='Ž'" << QStringList{"K", "Ž"} << 5 << "Članice" << true << "Kadetinje";
    QTest::newRow("code only") << "KatSpo='Ž'" << QStringList{"M"} << 5 << "Članice" << true << "Mladinke";
    QTest::newRow("missing key") << "KatSpo='Ž'" << QStringList{"X", "Ž"} << 5 << "Članice" << false << "Članice";
    QTest::newRow("empty sex: empty list") << "KatSpo=''" << QStringList{"C", "M"} << 0 << "" << false << "";
    QTest::newRow("and, or, parentheses") << "(KatSpo='M' and KatSif='V') or KatSif='D'" << QStringList{"D", "Ž"} << 3
                                          << "Dečki" << true << "Deklice";
    QTest::newRow("doubled quote") << "KatNaz='O''Neil' OR KatNaz='Člani'" << QStringList{} << 1 << "Člani" << true
                                   << "Člani";
}

void TestDbLayer::categoryFilterAndKeySearch()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, key);
    QFETCH(int, count);
    QFETCH(QString, firstName);
    QFETCH(bool, found);
    QFETCH(QString, afterSearch);

    auto dm = createdModule();
    auto& kat = dm->tblKat;
    int moves = 0;
    dm->dtsKat.setOnDataChange([&] { ++moves; });
    if (!filter.isEmpty())
        kat.setFilter(filter);
    QCOMPARE(moves, filter.isEmpty() ? 0 : 1);
    QCOMPARE(kat.recordCount(), count);
    QCOMPARE(kat.fieldText("KatNaz"), firstName);
    if (!key.isEmpty())
        QCOMPARE(kat.findKey(key), found);
    QCOMPARE(kat.fieldText("KatNaz"), afterSearch);
}

void TestDbLayer::badFilterKeepsOldOne_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("closed"); // given while the table is closed, as before a reconnect
    QTest::addColumn<QString>("message");

    QTest::newRow("unclosed quote") << "KatSpo='M" << false << "Invalid filter";
    QTest::newRow("unquoted value") << "KatSpo=M" << false << "Invalid filter";
    QTest::newRow("unknown field") << "Spol='M'" << false << "Field 'Spol' not found";
    QTest::newRow("unknown field behind a known one") << "KatSpo='M' or Spol='Ž'" << false << "Field 'Spol' not found";
    QTest::newRow("unknown field, closed") << "Spol='M'" << true << "Field 'Spol' not found";
}

void TestDbLayer::badFilterKeepsOldOne()
{
    QFETCH(QString, filter);
    QFETCH(bool, closed);
    QFETCH(QString, message);
    auto dm = createdModule();
    auto& kat = dm->tblKat;
    kat.setFilter("KatSpo='Ž'");
    kat.findKey({"K"});
    if (closed)
        kat.close();
    const QString got = errorOf([&] { kat.setFilter(filter); });
    QVERIFY2(got.contains(message), qPrintable(got));
    QCOMPARE(kat.filter(), "KatSpo='Ž'");
    if (!closed) {
        QCOMPARE(kat.recordCount(), 5);
        QCOMPARE(kat.fieldText("KatNaz"), "Kadetinje"); // the current row did not move
    }
    // Every later open (the one after a reconnect too) still gives the old filter's rows.
    dm->DBISAMSession.close();
    kat.close();
    kat.open();
    QCOMPARE(kat.recordCount(), 5);
    QCOMPARE(kat.fieldText("KatNaz"), "Članice");
}

void TestDbLayer::liveResultSendsKeyFirst()
{
    addReport(500);
    auto dm = createdModule();
    openOwnReports(*dm);
    const QString written = statements::text(statements::qrySelWebData);
    QString sent = dm->qrySelWebData.sentText();
    // Only the key columns are added to the select list; parameters go as $n.
    QVERIFY2(sent.startsWith("SELECT \"webid\", \n"), qPrintable(sent));
    QCOMPARE(sent.remove(" \"webid\","), db::toPositional(written).text);
    QCOMPARE(dm->qrySelWebData.fieldCount(), 8); // the key is hidden
    QCOMPARE(dm->qrySelWebData.field(0).name, "KOLDOD");
    // Columns are counted among the shown fields, letter case ignored; the key is not one.
    QCOMPARE(dm->qrySelWebData.fieldIndex("koldod"), 0);
    QCOMPARE(dm->qrySelWebData.fieldIndex("REZPOT"), 7);
    QCOMPARE(dm->qrySelWebData.fieldIndex("WEBID"), -1);
    QCOMPARE(dm->qrySelWebData.fieldText("SKUZAD"), "500");
    QCOMPARE(dm->qrySelWebData.fieldText("REZPOT"), "False");
}

void TestDbLayer::liveEditOverRowChangedMeanwhileRefused()
{
    const qlonglong id = addReport(500);
    auto dm = createdModule();
    openOwnReports(*dm);
    // Someone else changes the place meanwhile: an edit of the score must neither undo that
    // nor leave the row shown as it no longer is.
    testserver::adminValue("UPDATE WebResults SET KOLKRA = 'Drugje' WHERE WEBID = $1 RETURNING 1", {QString::number(id)});
    auto& q = dm->qrySelWebData;
    q.edit();
    q.setFieldValue("SKUZAD", 1999);
    q.setFieldValue("KOLDOD", QDate(2014, 6, 2));
    q.setFieldValue("REZUVR", 3); // unchanged
    const QString message = errorOf([&] { q.post(); });
    QVERIFY2(message.contains("changed or deleted by another user"), qPrintable(message));
    QCOMPARE(testserver::adminValue("SELECT SKUZAD || '|' || REZUVR || '|' || KOLDOD || '|' || KOLKRA FROM WebResults "
                              "WHERE WEBID = $1",
                 {QString::number(id)}),
             "500|3|2014-06-01|Drugje");
}

void TestDbLayer::liveDelete()
{
    addReport(500);
    addReport(600);
    auto dm = createdModule();
    openOwnReports(*dm);
    auto& q = dm->qrySelWebData;
    QCOMPARE(q.recordCount(), 2);
    q.setCurrentRow(1);
    const QString gone = q.fieldText("SKUZAD");
    q.deleteCurrent();
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.currentRow(), 0);
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE CLAKLU = '040' AND SKUZAD = $1", {gone}), "0");
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE CLAKLU = '040'"), "1");
}

void TestDbLayer::editOfMissingRowChangesNothing_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("past the last row") << 2;
    QTest::newRow("far past it") << 99;
    QTest::newRow("negative") << -1;
}

void TestDbLayer::editOfMissingRowChangesNothing()
{
    QFETCH(int, row);
    addReport(500);
    addReport(600);
    auto dm = createdModule();
    openOwnReports(*dm);
    auto& q = dm->qrySelWebData;
    QCOMPARE(q.recordCount(), 2);
    const QString first = q.fieldText("SKUZAD");
    q.editField(0, "SKUZAD", 700); // pending in the current row
    const QString message = errorOf([&] { q.editField(row, "SKUZAD", 999); });
    QVERIFY2(message.contains("there is no row"), qPrintable(message));
    // Nothing posted, nothing written into the current row in its place.
    QCOMPARE(q.currentRow(), 0);
    QCOMPARE(q.fieldText("SKUZAD"), "700");
    QCOMPARE(storedScores(),
             "500,600");
    q.cancel();
    QCOMPARE(q.fieldText("SKUZAD"), first);
}

void TestDbLayer::editOrDeleteReachingNoRowIsError_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("isDelete");

    QTest::newRow("edit of a report confirmed meanwhile") << "UPDATE WebResults SET REZPOT = true WHERE WEBID = $1" << false;
    QTest::newRow("edit of a report deleted meanwhile") << "DELETE FROM WebResults WHERE WEBID = $1" << false;
    QTest::newRow("delete of a report confirmed meanwhile") << "UPDATE WebResults SET REZPOT = true WHERE WEBID = $1" << true;
    QTest::newRow("delete of a report deleted meanwhile") << "DELETE FROM WebResults WHERE WEBID = $1" << true;
}

void TestDbLayer::editOrDeleteReachingNoRowIsError()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, isDelete);
    const qlonglong id = addReport(500);
    auto dm = createdModule();
    openOwnReports(*dm);
    testserver::exec(admin.get(), meanwhile, {QString::number(id)});
    auto& q = dm->qrySelWebData;
    const QString message = errorOf([&] {
        if (isDelete) {
            q.deleteCurrent();
        } else {
            q.setFieldValue("SKUZAD", 700);
            q.post();
        }
    });
    QVERIFY2(message.contains("changed or deleted by another user"), qPrintable(message));
    QCOMPARE(q.recordCount(), 1); // the list keeps the row until it is re-read
}

void TestDbLayer::loginRefused_data()
{
    QTest::addColumn<QStringList>("answers"); // typed passwords; "cancel" cancels
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("outcome");     // "connected", "cancelled" or the error message

    const QString invalid = "A connection to the database server at 'localhost' cannot be established, "
                            "the login information provided is invalid";
    QTest::newRow("right at the first prompt") << QStringList{"right"} << 1 << "connected";
    QTest::newRow("right at the second prompt") << QStringList{"wrong", "right"} << 2 << "connected";
    QTest::newRow("three refusals") << QStringList{"wrong", "wrong", "right"} << 2 << invalid;
    QTest::newRow("cancel") << QStringList{"cancel"} << 1 << "cancelled";
}

void TestDbLayer::loginRefused()
{
    QFETCH(QStringList, answers);
    QFETCH(int, prompts);
    QFETCH(QString, outcome);

    // The stored pair is wrong.
    const QString ini = testserver::writeSettings(dir.path(), {}, "not-the-password");
    TdmVnos dm(ini);
    int asked = 0;
    bool startedEmpty = true;
    dm.DBISAMSession.setLoginPrompt([&](db::LoginCredentials& c) -> bool {
        startedEmpty = startedEmpty && c.user.isEmpty() && c.password.isEmpty();
        const QString answer = answers.value(asked++);
        if (answer == "cancel")
            return false;
        c.user = "tarmelo";
        c.password = answer == "right" ? testserver::clientPassword() : answer;
        return true;
    });
    QString got;
    try {
        dm.DataModuleCreate();
        got = "connected";
    } catch (const db::Aborted&) {
        got = "cancelled";
    } catch (const db::Error& e) {
        got = e.message();
    }
    QCOMPARE(got, outcome);
    QCOMPARE(asked, prompts);
    QVERIFY(startedEmpty);
    if (outcome == "connected") {
        QCOMPARE(dm.tblKat.recordCount(), 5);
        // A reconnect later uses the typed pair without asking again.
        dm.DBISAMSession.close();
        dm.qryPanoge.execute();
        QCOMPARE(asked, prompts);
    }
}

void TestDbLayer::passwordFileOthersCanRead()
{
    const QString ini = testserver::writeSettings(dir.path(), {}, testserver::clientPassword(), 0644);
    TdmVnos dm(ini);
    const QString message = errorOf([&] { dm.DataModuleCreate(); });
    QVERIFY2(message.contains("may be read by other users"), qPrintable(message));
    QVERIFY(!dm.tblKat.isOpen());
}

// A link that dies while the program is idle must be noticed by the system before the next
// request, not by that request's reply time-out with its outcome unknown.
void TestDbLayer::keepAliveProbesOn()
{
    const auto conn = db::openConnection(db::ConnectionSettings::load(testserver::settingsPath()));
    const int fd = PQsocket(conn.get());
    QVERIFY(fd >= 0);
    auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), 60);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), 6);
}

void TestDbLayer::replyDeadline()
{
    const QString ini = testserver::writeSettings(dir.path(), {{"ReplyTimeout", "0.5"}});
    auto dm = createdModule(ini);
    db::Query sleeper(dm->DBISAMSession, "sleeper");
    sleeper.setSql({"SELECT pg_sleep(5)"});
    QCOMPARE(errorOf([&] { sleeper.execute(); }),
             "The connection to the database server at 'localhost' has been lost");
    // The next request connects again.
    dm->qryPanoge.execute();
    QCOMPARE(dm->qryPanoge.recordCount(), 4);
}

// The action benchmark replays what the observer saw, so it must be each statement as sent,
// with its values, and a pipeline's statements on one round trip.
void TestDbLayer::statementObserverSeesWhatIsSent()
{
    auto dm = createdModule();
    db::Session& session = dm->DBISAMSession;
    struct Seen {
        QString sql;
        std::vector<db::ParamValue> params;
        quint64 trip;
    };
    std::vector<Seen> seen;
    const int id = session.addStatementObserver(
        [&](const QString& sql, const std::vector<db::ParamValue>& params) {
            seen.push_back({sql, params, session.roundTrips()});
        });
    const quint64 before = session.roundTrips();
    dm->qryClani.close();
    dm->qryClani.setParamText("KLUB", "040");
    dm->qryClani.setParamText("CLAN", "");
    dm->qryClani.execute();
    bindReport(dm->qryAppWebData, "OT", "Vrhnika");
    dm->qryAppWebData.execute();
    session.removeStatementObserver(id);
    dm->qryPanoge.execute();

    QCOMPARE(session.roundTrips(), before + 3);
    QCOMPARE(seen.size(), size_t(5));
    QCOMPARE(seen[0].sql, dm->qryClani.sentText());
    QCOMPARE(seen[0].trip, before + 1);
    QCOMPARE(seen[0].params.size(), size_t(2));
    QCOMPARE(seen[0].params[0], (db::ParamValue{false, "040", 0}));
    QVERIFY(seen[0].params[1].isNull);

    QStringList pipeline;
    for (size_t i = 1; i < seen.size(); ++i) {
        pipeline << seen[i].sql;
        QCOMPARE(seen[i].trip, before + 2);
    }
    QCOMPARE(pipeline, QStringList({"BEGIN", "SELECT set_config($1, $2, true)", dm->qryAppWebData.sentText(), "COMMIT"}));
    QCOMPARE(seen[2].params.size(), size_t(2));
    QCOMPARE(seen[2].params[0].text, statements::requestSetting.toUtf8());
    QCOMPARE(testserver::adminValue("SELECT WEBREQ::text FROM WebResults WHERE CLAKLU = '040'"),
             QString::fromUtf8(seen[2].params[1].text));
    const std::vector<db::ParamValue>& report = seen[3].params;
    QCOMPARE(report.size(), size_t(16));
    QVERIFY(std::any_of(report.begin(), report.end(),
                        [](const db::ParamValue& p) { return p.text == QStringLiteral("Golob Lara").toUtf8(); }));
}

void TestDbLayer::connectionBrokenAfterSend_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("stored"); // the scores the server then holds

    QTest::newRow("read: repeated once, no message") << "read" << "500,600";
    QTest::newRow("live edit: not repeated") << "edit" << "600,700";
    QTest::newRow("live delete: not repeated") << "delete" << "600";
}

void TestDbLayer::connectionBrokenAfterSend()
{
    QFETCH(QString, operation);
    QFETCH(QString, stored);
    TcpRelay relay(quint16(testserver::settings().port));
    const QString ini =
        testserver::writeSettings(dir.path(), {{"Port", QString::number(relay.port())}}, testserver::clientPassword());
    addReport(500);
    addReport(600);
    auto dm = createdModule(ini);
    openOwnReports(*dm);
    auto& q = dm->qrySelWebData;
    for (q.first(); !q.eof() && q.fieldText("SKUZAD") != "500"; q.next()) {
    }
    QCOMPARE(q.fieldText("SKUZAD"), "500");
    const quint64 connections = dm->DBISAMSession.connectionsMade();
    // The request reaches the server; its reply is lost with the connection.
    relay.setMode(TcpRelay::Mode::DropReplies);
    const QString message = errorOf([&] {
        if (operation == "read") {
            q.close();
            q.execute();
        } else if (operation == "edit") {
            q.setFieldValue("SKUZAD", 700);
            q.post();
        } else {
            q.deleteCurrent();
        }
    });
    QCOMPARE(relay.repliesDropped(), 1);
    QCOMPARE(message, operation == "read" ? "<none>" : "The connection to the database server at 'localhost' has been lost");
    QCOMPARE(dm->DBISAMSession.connectionsMade(), connections + 1);
    const QString onServer = storedScores();
    QCOMPARE(onServer, stored);
    // The list read again shows what the server holds.
    openOwnReports(*dm);
    QStringList listed;
    for (q.first(); !q.eof(); q.next())
        listed << q.fieldText("SKUZAD");
    listed.sort();
    QCOMPARE(listed.join(','), stored);
}

void TestDbLayer::mendThatFailsSaysWhy_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("after");   // the relay's mode once the reply is dropped
    QTest::addColumn<QString>("message"); // what the user is shown
    QTest::addColumn<QString>("cause");   // what the error carries as its cause, or <none>

    const QString lost = "The connection to the database server at 'localhost' has been lost";
    const QString cannot = "A connection to the database server at 'localhost' cannot be established";
    QTest::newRow("read, reconnect refused: the connect's own error") << "read" << "refuse" << cannot << "<none>";
    QTest::newRow("live edit, mended") << "edit" << "forward" << lost << "<none>";
    QTest::newRow("live edit, mend refused") << "edit" << "refuse" << lost << cannot;
    QTest::newRow("save exactly once, reconnect refused") << "save" << "refuse" << lost << cannot;
}

// A connection lost for good is told as lost, as ever; when mending it failed too, the error
// carries why as its cause, which the error box leaves alone.
void TestDbLayer::mendThatFailsSaysWhy()
{
    QFETCH(QString, operation);
    QFETCH(QString, after);
    QFETCH(QString, message);
    QFETCH(QString, cause);
    TcpRelay relay(quint16(testserver::settings().port));
    const QString ini =
        testserver::writeSettings(dir.path(), {{"Port", QString::number(relay.port())}}, testserver::clientPassword());
    addReport(500);
    auto dm = createdModule(ini);
    openOwnReports(*dm);
    auto& q = dm->qrySelWebData;
    relay.setMode(TcpRelay::Mode::DropReplies, after == "refuse" ? TcpRelay::Mode::Refuse : TcpRelay::Mode::Forward);
    QString got = "<none>", why = "<none>";
    try {
        if (operation == "read") {
            q.close();
            q.execute();
        } else if (operation == "edit") {
            q.setFieldValue("SKUZAD", 700);
            q.post();
        } else {
            bindReport(dm->qryAppWebData, "OT", "Vrhnika");
            dm->qryAppWebData.execute();
        }
    } catch (const db::Error& e) {
        got = e.message();
        try {
            if (e.cause())
                std::rethrow_exception(e.cause());
        } catch (const db::Error& c) {
            why = c.message();
        } catch (...) {
            why = "<other>";
        }
    }
    QCOMPARE(relay.repliesDropped(), 1);
    QCOMPARE(got, message);
    QCOMPARE(why, cause);
    if (operation == "save") // not known, so kept to be settled
        QVERIFY(!dm->qryAppWebData.pendingRequest().isEmpty());
}

void TestDbLayer::destructionClosesTablesInOrder()
{
    auto dm = createdModule();
    QStringList closed;
    for (db::Table* t : {&dm->tblKat, &dm->tblSlg})
        t->addListener([&closed, t](db::Dataset::Change change) {
            if (change == db::Dataset::Change::Closed)
                closed << t->name();
        });
    dm->DataModuleDestroy();
    QCOMPARE(closed, QStringList({"tblKat", "tblSlg"}));
    // A statement after it connects anew, but the tables stay closed.
    dm->DBISAMSession.close();
    dm->qryPanoge.execute();
    QVERIFY(!dm->tblKat.isOpen());
    QVERIFY(!dm->tblSlg.isOpen());
}

std::unique_ptr<TdmVnos> TestDbLayer::moduleThrough(const TcpRelay& relay)
{
    const QString ini = testserver::writeSettings(
        dir.path(),
        {{"Port", QString::number(relay.port())}, {"ReplyTimeout", QString::number(waitLongerThanThis)},
         {"ConnectTimeout", QString::number(waitLongerThanThis)}},
        testserver::clientPassword());
    return createdModule(ini);
}

void TestDbLayer::cancelledRead_data()
{
    QTest::addColumn<bool>("hookThrows"); // the hook ends the wait by throwing instead of saying stop
    QTest::newRow("hook says stop") << false;
    QTest::newRow("hook throws") << true;
}

// The user stops waiting for a read the network holds: the read ends at once as a lost reply,
// and the next one, on a new connection, reads what the server holds now.
void TestDbLayer::cancelledRead()
{
    QFETCH(bool, hookThrows);
    TcpRelay relay(quint16(testserver::settings().port));
    auto dm = moduleThrough(relay);
    db::Session& session = dm->DBISAMSession;
    addReport(500);
    const quint64 connections = session.connectionsMade();
    relay.holdRequests();
    StoppingHook stopper(session, hookThrows);
    QElapsedTimer clock;
    clock.start();
    QString message;
    try {
        openOwnReports(*dm);
        message = "<none>";
    } catch (const db::Error& e) {
        message = e.message();
    } catch (const std::runtime_error& e) {
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(message, hookThrows ? "stop" : "The connection to the database server at 'localhost' has been lost");
    QVERIFY2(clock.elapsed() < waitLongerThanThis * 1000 / 2, "ended by the reply time-out, not by the hook");
    QVERIFY(stopper.calls > 1); // called while waiting, more than once
    QCOMPARE(stopper.calls, stopper.callsAtStop); // not after it said stop
    QCOMPARE(stopper.host, "localhost");
    QVERIFY(!session.isOpen());

    addReport(600);
    session.setWaitHook({});
    openOwnReports(*dm);
    QStringList listed;
    for (auto& q = dm->qrySelWebData; !q.eof(); q.next())
        listed << q.fieldText("SKUZAD");
    listed.sort();
    QCOMPARE(listed.join(','), "500,600");
    QCOMPARE(session.connectionsMade(), connections + 1);
    relay.releaseRequests();
}

void TestDbLayer::cancelledOnceOnlyWrite_data()
{
    QTest::addColumn<bool>("releasedFirst"); // the held write reaches the server before the settle
    QTest::addColumn<bool>("cancelArrives"); // the server gets the cancel (it may overtake the write)
    QTest::newRow("released after the settle") << false << true;
    QTest::newRow("released before the settle") << true << true;
    QTest::newRow("cancel lost, released after the settle") << false << false;
    QTest::newRow("cancel lost, released before the settle") << true << false;
}

// The user stops waiting for a save the network holds: its outcome is unknown, its id is kept,
// and the settle tells the outcome that stays, however late the held write reaches the server.
void TestDbLayer::cancelledOnceOnlyWrite()
{
    QFETCH(bool, releasedFirst);
    QFETCH(bool, cancelArrives);
    TcpRelay relay(quint16(testserver::settings().port));
    auto dm = moduleThrough(relay);
    db::Query& save = dm->qryAppWebData;
    bindReport(save, "OT", "Vrhnika");
    relay.holdRequests();
    if (!cancelArrives)
        relay.setMode(TcpRelay::Mode::Refuse);
    const int accepted = relay.connectionsAccepted();
    dm->DBISAMSession.setWaitHook([](const db::WaitState& wait) { return wait.elapsedMs < 300; });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(errorOf([&] { save.execute(); }), "The connection to the database server at 'localhost' has been lost");
    QVERIFY2(clock.elapsed() < waitLongerThanThis * 1000 / 2, "ended by the reply time-out, not by the hook");
    const QString id = save.pendingRequest();
    QVERIFY(!id.isEmpty());
    dm->DBISAMSession.setWaitHook({});
    // The cancel goes on a connection of its own, in the background: refused, or through.
    QTRY_COMPARE(relay.connectionsAccepted(), accepted + 1);
    relay.setMode(TcpRelay::Mode::Forward);

    const auto release = [&relay] { releaseHeld(relay); };
    if (releasedFirst)
        release();
    const QString before = storedScores();
    const db::Query::Settled settled = save.settlePending();
    QVERIFY(save.pendingRequest().isEmpty());
    // Without the cancel the write released first is stored; one that comes after the settle never is.
    if (!releasedFirst || !cancelArrives)
        QCOMPARE(settled, releasedFirst ? db::Query::Settled::Stored : db::Query::Settled::NotStored);
    if (!releasedFirst)
        release();
    const QString stored = settled == db::Query::Settled::Stored ? "1440" : "<null>";
    QCOMPARE(before, releasedFirst ? stored : "<null>");
    QCOMPARE(storedScores(), stored);
    // Asked again, the same answer.
    save.setPendingRequest(id);
    QCOMPARE(save.settlePending(), settled);
    QCOMPARE(storedScores(), stored);
}

// A request made from inside another's wait (a handler run by the window's event loop meanwhile)
// is refused; the waiting one goes on unharmed.
void TestDbLayer::requestInsideWaitRefused()
{
    TcpRelay relay(quint16(testserver::settings().port));
    auto dm = moduleThrough(relay);
    db::Session& session = dm->DBISAMSession;
    addReport(500);
    relay.holdRequests();
    QStringList refused;
    session.setWaitHook([&](const db::WaitState&) {
        if (refused.isEmpty()) {
            for (const auto& inner : std::initializer_list<std::function<void()>>{
                     [&] { dm->qryPanoge.close(); dm->qryPanoge.execute(); },
                     [&] { dm->qryAppWebData.setPendingRequest(QUuid::createUuid().toString());
                         dm->qryAppWebData.settlePending(); },
                     [&] { session.close(); },
                 }) {
                try {
                    inner();
                    refused << "<went>";
                } catch (const std::logic_error& e) {
                    refused << QString::fromUtf8(e.what());
                }
            }
            relay.releaseRequests();
        }
        return true;
    });
    openOwnReports(*dm);
    QCOMPARE(refused, QStringList(3, "db: a request was made while the session waits for another"));
    QCOMPARE(dm->qrySelWebData.recordCount(), 1);
    QCOMPARE(dm->qrySelWebData.fieldText("SKUZAD"), "500");
}

// The user stops waiting for a server that takes the connection and never answers: the attempt
// ends at once with the cannot-connect error, and a later one connects.
void TestDbLayer::cancelledConnect()
{
    TcpRelay relay(quint16(testserver::settings().port));
    auto dm = moduleThrough(relay);
    db::Session& session = dm->DBISAMSession;
    session.close();
    relay.setMode(TcpRelay::Mode::Stall);
    StoppingHook stopper(session);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(errorOf([&] { dm->qryPanoge.execute(); }),
             "A connection to the database server at 'localhost' cannot be established");
    QVERIFY2(clock.elapsed() < waitLongerThanThis * 1000 / 2, "ended by the connect time-out, not by the hook");
    QVERIFY(stopper.calls > 1);
    QCOMPARE(stopper.calls, stopper.callsAtStop);
    QCOMPARE(stopper.host, "localhost");
    QVERIFY(!session.isOpen());

    relay.setMode(TcpRelay::Mode::Forward);
    session.setWaitHook({});
    dm->qryPanoge.execute();
    QCOMPARE(dm->qryPanoge.recordCount(), 4);
}

QTEST_GUILESS_MAIN(TestDbLayer)
#include "tst_dblayer.moc"
