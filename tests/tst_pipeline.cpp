// Reads sent ahead in one round trip and the reads that go with a write: what a handler then
// gets is what it would have got by asking on its own, errors included, and nothing older than
// its action.
#include "data/dtmVnos.h"
#include "platform/db/error.h"
#include "tests/support/samplereport.h"
#include "tests/support/tcprelay.h"
#include "tests/support/testserver.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

template <typename Body>
QString errorOf(Body body)
{
    try {
        body();
    } catch (const db::Error& e) {
        return e.message();
    }
    return QStringLiteral("<none>");
}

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

    {
        const db::Session::Action action(s);
        setCalendar(*dm, "2014");
        const quint64 before = s.roundTrips();
        s.sendAhead({dm->qryKoledar.request(), dm->qryPanoge.request()});
        QCOMPARE(s.roundTrips(), before + 1);
        // Both taken from what came back, the same one twice as well.
        for (int i = 0; i < 2; ++i) {
            setCalendar(*dm, "2014");
            dm->qryKoledar.execute();
            QCOMPARE(column(dm->qryKoledar, "KOLKRA"), direct);
        }
        dm->qryPanoge.close();
        dm->qryPanoge.execute();
        QCOMPARE(dm->qryPanoge.recordCount(), 4);
        QCOMPARE(s.roundTrips(), before + 1);
        // Sent ahead again, nothing goes: it is kept.
        s.sendAhead({dm->qryPanoge.request()});
        QCOMPARE(s.roundTrips(), before + 1);
    }
    // Once the action is over, the same read asks the server again.
    const quint64 after = s.roundTrips();
    setCalendar(*dm, "2014");
    dm->qryKoledar.execute();
    QCOMPARE(s.roundTrips(), after + 1);

    // Outside an action nothing is sent ahead.
    s.sendAhead({dm->qryPanoge.request()});
    QCOMPARE(s.roundTrips(), after + 1);
}

void TestPipeline::otherValuesGoToTheServer()
{
    auto dm = module();
    db::Session& s = dm->DBISAMSession;
    const db::Session::Action action(s);
    setCalendar(*dm, "2014");
    s.sendAhead({dm->qryKoledar.request()});
    const quint64 before = s.roundTrips();
    // The value changed between sending and use: the kept result is not for it.
    setCalendar(*dm, "2012");
    dm->qryKoledar.execute();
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
    s.sendAhead({dm->qryPanoge.request(), bad.request(), dm->qryKoledar.request()});
    const quint64 before = s.roundTrips();
    dm->qryPanoge.execute();
    QCOMPARE(dm->qryPanoge.recordCount(), 4);
    // The same message as asking on its own, and the read behind it has its rows.
    QCOMPARE(errorOf([&] { bad.execute(); }), asked);
    dm->qryKoledar.execute();
    QCOMPARE(dm->qryKoledar.recordCount(), 10);
    QCOMPARE(s.roundTrips(), before);
}

void TestPipeline::writeDropsWhatWasKept()
{
    auto dm = module();
    db::Session& s = dm->DBISAMSession;
    const db::Session::Action action(s);
    setList(*dm);
    s.sendAhead({dm->qrySelWebData.request()});
    bindReport(dm->qryAppWebData, 1234);
    dm->qryAppWebData.execute();
    // The list read before the insert would lack it.
    const quint64 before = s.roundTrips();
    setList(*dm);
    dm->qrySelWebData.execute();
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
    if (write.contains("save")) {
        bindReport(dm->qryAppWebData, 1500, succeeds ? "Vrhnika" : "Nikjer");
        message = errorOf([&] { dm->qryAppWebData.execute({after}); });
    } else {
        auto& q = dm->qrySelWebData;
        for (q.first(); !q.eof() && q.fieldText("SKUZAD") != "1000"; q.next()) {
        }
        message = errorOf([&] { q.deleteCurrent({after}); });
    }
    // A refused transaction is rolled back in a round trip of its own.
    QCOMPARE(s.roundTrips(), before + (succeeds ? 1 : 2));
    QCOMPARE(message == "<none>", succeeds);

    // The read that went along is used when the write succeeded, and shows its outcome.
    const quint64 sent = s.roundTrips();
    if (write.contains("save")) {
        setList(*dm);
        dm->qrySelWebData.execute();
        QCOMPARE(column(dm->qrySelWebData, "SKUZAD"), succeeds ? QStringList{"1500"} : QStringList{});
    } else {
        setCalendar(*dm, "2014");
        dm->qryKoledar.execute();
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
    s.sendAhead({dm->qryPanoge.request(), dm->qryKoledar.request()});
    relay.closeAll(TcpRelay::Mode::Forward);
    // As when the read itself had met it: a broken connection is mended and the read repeated
    // without a message; a reply that never came is told as lost, once, with no second wait.
    const quint64 connections = s.connectionsMade();
    const QString message = errorOf([&] { dm->qryPanoge.execute(); });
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
    dm->qryKoledar.execute();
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
