// Reads sent ahead in one round trip and the reads that go with a write: what a handler then
// gets is what it would have got by asking on its own, errors included, and nothing older than
// its action.
#include "data/dtmVnos.h"
#include "platform/db/error.h"
#include "tests/support/samplereport.h"
#include "tests/support/tcprelay.h"
#include "tests/support/testserver.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QStringList column(db::Dataset& d, const QString& field)
{
    QStringList values;
    for (d.first(); !d.eof(); d.next())
        values << d.fieldText(field);
    return values;
}

void setCalendar(TdmVnos& dm, const QString& year)
{
    dm.qryKoledar.close();
    dm.qryKoledar.setParamText("LET", year);
    dm.qryKoledar.setParamText("DIS", "T");
}

void setList(TdmVnos& dm)
{
    setReportList(dm.qrySelWebData);
}

// A report the server's checks take (or refuse, with another place).
void bindReport(db::Query& q, int score, const QString& place = "Vrhnika")
{
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"LET", "2014"}, {"DIS", "T"}, {"KLU", "040"}, {"CLA", "00015"}, {"TIP", "OT"}, {"KAT", "ŽC"},
             {"LSL", "A"}, {"TEKNAZ", "Odprto prvenstvo LK Vrhnika"}, {"KLUNAZ", "LK Vrhnika"},
             {"CLAIME", "Golob Lara"}, {"KATNAZ", "Članice"}, {"LSLNAZ", "Ukrivljeni lok"}})
        q.setParamText(QString::fromUtf8(name), QString::fromUtf8(value));
    q.setParamText("TEKKRA", place);
    q.setParamDate("TEKDOD", QDate(2014, 3, 5));
    q.setParamInteger("SKUZAD", score);
    q.setParamInteger("REZUVR", 3);
}

} // namespace

class TestPipeline : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void keptForTheActionOnly();
    void otherValuesGoToTheServer();
    void failingReadInTheMiddle();
    void writeDropsWhatWasKept();
    void readsAfterAWrite_data();
    void readsAfterAWrite();
    void lostInTheMiddle_data();
    void lostInTheMiddle();
    void expectedKeyWrong();

private:
    std::unique_ptr<TdmVnos> module(const QString& settings = testserver::settingsPath());
    QTemporaryDir dir;
};

void TestPipeline::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

void TestPipeline::init()
{
    testserver::adminValue("WITH d AS (DELETE FROM WebResults WHERE CLAKLU = '040' RETURNING 1) SELECT count(*) FROM d");
}

std::unique_ptr<TdmVnos> TestPipeline::module(const QString& settings)
{
    auto dm = std::make_unique<TdmVnos>(settings);
    dm->DataModuleCreate();
    return dm;
}

void TestPipeline::keptForTheActionOnly()
{
    auto dm = module();
    db::Session& s = dm->DBISAMSession;
    setCalendar(*dm, "2014");
    QStringList direct;
    dm->qryKoledar.execute();
    direct = column(dm->qryKoledar, "KOLKRA");
    QCOMPARE(direct.size(), 10);

    QStringList sent;
    const int watch = s.addStatementObserver([&sent](const QString& sql, const auto&) { sent << sql; });
    std::vector<db::Ahead> ahead;
    {
        const db::Session::Action action(s);
        setCalendar(*dm, "2014");
        const quint64 before = s.roundTrips();
        ahead = s.sendAhead({dm->qryKoledar.request(), dm->qryPanoge.request(), dm->qryKoledar.request()});
        QCOMPARE(s.roundTrips(), before + 1);
        QCOMPARE(ahead.size(), size_t(3));
        // Each taken from what came back, by its own handle, the same one twice as well; the
        // read asked twice went once.
        for (const size_t i : {0, 0, 2}) {
            setCalendar(*dm, "2014");
            dm->qryKoledar.execute(ahead[i]);
            QCOMPARE(column(dm->qryKoledar, "KOLKRA"), direct);
        }
        QCOMPARE(sent.count(dm->qryKoledar.request().sql), 1);
        dm->qryPanoge.close();
        dm->qryPanoge.execute(ahead[1]);
        QCOMPARE(dm->qryPanoge.recordCount(), 4);
        QCOMPARE(s.roundTrips(), before + 1);
        // Sent ahead again with its handle, nothing goes: it is kept.
        std::vector<db::Ahead> again{ahead[1]};
        s.sendAhead({dm->qryPanoge.request()}, again);
        QCOMPARE(s.roundTrips(), before + 1);
        // Without a handle a read goes to the server, though the same was sent ahead.
        dm->qryPanoge.close();
        dm->qryPanoge.execute();
        QCOMPARE(s.roundTrips(), before + 2);
    }
    s.removeStatementObserver(watch);
    // Once the action is over, the same read asks the server again, its handle too.
    const quint64 after = s.roundTrips();
    setCalendar(*dm, "2014");
    dm->qryKoledar.execute(ahead[0]);
    QCOMPARE(s.roundTrips(), after + 1);

    // Outside an action nothing is sent ahead.
    const std::vector<db::Ahead> outside = s.sendAhead({dm->qryPanoge.request()});
    QCOMPARE(s.roundTrips(), after + 1);
    QVERIFY(outside.front().isEmpty());
}

void TestPipeline::otherValuesGoToTheServer()
{
    auto dm = module();
    db::Session& s = dm->DBISAMSession;
    const db::Session::Action action(s);
    setCalendar(*dm, "2014");
    const std::vector<db::Ahead> ahead = s.sendAhead({dm->qryKoledar.request()});
    const quint64 before = s.roundTrips();
    // The value changed between sending and use: the kept result is not for it, and the caller
    // that gave the handle for another read is told.
    setCalendar(*dm, "2012");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("read sent ahead is not the read executed with its handle"));
    dm->qryKoledar.execute(ahead.front());
    QCOMPARE(s.roundTrips(), before + 1);
    QVERIFY(dm->qryKoledar.recordCount() > 0);
    for (dm->qryKoledar.first(); !dm->qryKoledar.eof(); dm->qryKoledar.next())
        QCOMPARE(dm->qryKoledar.fieldDate("KOLDOD").year(), 2012);
}

void TestPipeline::failingReadInTheMiddle()
{
    auto dm = module();
    db::Session& s = dm->DBISAMSession;
    db::Query bad(s, "bad");
    bad.setSql({"SELECT nosuch", "FROM la04lpa"});
    const QString asked = errorOf([&] { bad.execute(); });
    QVERIFY(asked.contains("nosuch"));

    const db::Session::Action action(s);
    setCalendar(*dm, "2014");
    const std::vector<db::Ahead> ahead =
        s.sendAhead({dm->qryPanoge.request(), bad.request(), dm->qryKoledar.request()});
    const quint64 before = s.roundTrips();
    dm->qryPanoge.execute(ahead[0]);
    QCOMPARE(dm->qryPanoge.recordCount(), 4);
    // The same message as asking on its own, and the read behind it has its rows.
    QCOMPARE(errorOf([&] { bad.execute(ahead[1]); }), asked);
    dm->qryKoledar.execute(ahead[2]);
    QCOMPARE(dm->qryKoledar.recordCount(), 10);
    QCOMPARE(s.roundTrips(), before);
}

void TestPipeline::writeDropsWhatWasKept()
{
    auto dm = module();
    db::Session& s = dm->DBISAMSession;
    const db::Session::Action action(s);
    setList(*dm);
    const std::vector<db::Ahead> ahead = s.sendAhead({dm->qrySelWebData.request()});
    QVERIFY(s.holds(ahead.front()));
    bindReport(dm->qryAppWebData, 1234);
    dm->qryAppWebData.execute();
    // The list read before the insert would lack it.
    QVERIFY(!s.holds(ahead.front()));
    const quint64 before = s.roundTrips();
    setList(*dm);
    dm->qrySelWebData.execute(ahead.front());
    QCOMPARE(s.roundTrips(), before + 1);
    QCOMPARE(column(dm->qrySelWebData, "SKUZAD"), QStringList{"1234"});
}

void TestPipeline::readsAfterAWrite_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("a stored save") << "save" << true;
    QTest::newRow("a save the server refuses") << "refused save" << false;
    QTest::newRow("a delete") << "delete" << true;
}

void TestPipeline::readsAfterAWrite()
{
    QFETCH(QString, write);
    QFETCH(bool, succeeds);
    auto dm = module();
    db::Session& s = dm->DBISAMSession;
    if (write.contains("delete")) {
        bindReport(dm->qryAppWebData, 1000);
        dm->qryAppWebData.execute();
        bindReport(dm->qryAppWebData, 2000);
        dm->qryAppWebData.execute();
        setList(*dm);
        dm->qrySelWebData.execute();
    }
    const db::Session::Action action(s);
    setCalendar(*dm, "2014");
    if (!write.contains("delete"))
        setList(*dm);
    const db::Request after = write.contains("delete") ? dm->qryKoledar.request() : dm->qrySelWebData.request();
    const quint64 before = s.roundTrips();
    QString message;
    std::vector<db::Ahead> ahead(1);
    if (write.contains("save")) {
        bindReport(dm->qryAppWebData, 1500, succeeds ? "Vrhnika" : "Nikjer");
        message = errorOf([&] { ahead = dm->qryAppWebData.execute({after}); });
    } else {
        auto& q = dm->qrySelWebData;
        for (q.first(); !q.eof() && q.fieldText("SKUZAD") != "1000"; q.next()) {
        }
        message = errorOf([&] { ahead = q.deleteCurrent({after}); });
    }
    QCOMPARE(ahead.size(), size_t(1));
    // A refused transaction is rolled back in a round trip of its own.
    QCOMPARE(s.roundTrips(), before + (succeeds ? 1 : 2));
    QCOMPARE(message == "<none>", succeeds);

    // The read that went along is used when the write succeeded, and shows its outcome.
    const quint64 sent = s.roundTrips();
    if (write.contains("save")) {
        setList(*dm);
        dm->qrySelWebData.execute(ahead.front());
        QCOMPARE(column(dm->qrySelWebData, "SKUZAD"), succeeds ? QStringList{"1500"} : QStringList{});
    } else {
        setCalendar(*dm, "2014");
        dm->qryKoledar.execute(ahead.front());
        QCOMPARE(dm->qryKoledar.recordCount(), 10);
    }
    // Refused, the write kept nothing: the read went to the server.
    QCOMPARE(s.roundTrips(), succeeds ? sent : sent + 1);
}

void TestPipeline::lostInTheMiddle_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("the connection breaks") << "drop";
    QTest::newRow("no reply within the time-out") << "stall";
}

void TestPipeline::lostInTheMiddle()
{
    QFETCH(QString, fault);
    TcpRelay relay(quint16(testserver::settings().port));
    const QString ini = testserver::writeSettings(
        dir.path(), {{"Port", QString::number(relay.port())}, {"ReplyTimeout", "1"}}, testserver::clientPassword());
    auto dm = module(ini);
    db::Session& s = dm->DBISAMSession;
    const db::Session::Action action(s);
    setCalendar(*dm, "2014");
    relay.setMode(fault == "drop" ? TcpRelay::Mode::DropReplies : TcpRelay::Mode::Stall);
    const std::vector<db::Ahead> ahead = s.sendAhead({dm->qryPanoge.request(), dm->qryKoledar.request()});
    relay.closeAll(TcpRelay::Mode::Forward);
    // As when the read itself had met it: a broken connection is mended and the read repeated
    // without a message; a reply that never came is told as lost, once, with no second wait.
    const quint64 connections = s.connectionsMade();
    const QString message = errorOf([&] { dm->qryPanoge.execute(ahead[0]); });
    if (fault == "drop") {
        QCOMPARE(message, "<none>");
        QCOMPARE(dm->qryPanoge.recordCount(), 4);
        QCOMPARE(s.connectionsMade(), connections + 1);
    } else {
        QCOMPARE(message, s.lostMessage());
        QVERIFY(!dm->qryPanoge.isOpen());
    }
    // Nothing of that round trip is kept: the next read goes to the server.
    const quint64 before = s.roundTrips();
    dm->qryKoledar.execute(ahead[1]);
    QCOMPARE(dm->qryKoledar.recordCount(), 10);
    QCOMPARE(s.roundTrips(), before + 1);
}

void TestPipeline::expectedKeyWrong()
{
    // A key expected otherwise than the server has it: the read sent ahead on it is never used,
    // and the table opens on the real key, in its order.
    auto dm = std::make_unique<TdmVnos>(testserver::settingsPath());
    db::Session& s = dm->DBISAMSession;
    s.expectPrimaryKey("la05lok", {"lslnaz"});
    const db::Session::Action action(s);
    // A read built on a key that turned out otherwise is not the one its handle was sent with.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("read sent ahead is not the read executed with its handle"));
    dm->DataModuleCreate();
    QCOMPARE(s.roundTrips(), quint64(2)); // the pipeline, then the bow styles on their own
    QCOMPARE(s.primaryKeyAhead("la05lok"), QStringList{"lslsif"});
    QCOMPARE(dm->tblSlg.recordCount(), 6);
    const QStringList codes = column(dm->tblSlg, "LslSif");
    QStringList sorted = codes;
    sorted.sort();
    QCOMPARE(codes, sorted);
    QVERIFY(column(dm->tblSlg, "LslNaz") != [&] {
        QStringList names = column(dm->tblSlg, "LslNaz");
        names.sort();
        return names;
    }()); // the sample's names sort otherwise, so the order tells the key
    QVERIFY(dm->tblSlg.findKey({"C"}));
    QCOMPARE(dm->tblSlg.fieldText("LslSif"), "C");
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
