// The window through server and network faults: each report stored exactly once, the window
// usable, the user told only when the outcome cannot be known.
#include "tests/support/answeringquestioner.h"
#include "tests/support/heldrequests.h"
#include "tests/support/meanwhile.h"
#include "tests/support/tcprelay.h"
#include "tests/support/windowrun.h"
#include "platform/widgets/questioner.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <thread>

Q_DECLARE_METATYPE(TcpRelay::Mode)

namespace {

const QString mine = "CLAKLU = '038' AND CLASIF = '00007'";

QString storedCount()
{
    return testserver::adminValue("SELECT count(*) FROM WebResults WHERE " + mine);
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void replyOrRequestLost_data();
    void replyOrRequestLost();
    void serverAwayLongerThanReconnect();
    void stalledNetwork_data();
    void stalledNetwork();
    void serverAwayMidSession();
    void listLostAfterStoredInsert_data() { linkDelays(); }
    void listLostAfterStoredInsert();
    void heldInsertReleasedLater_data();
    void heldInsertReleasedLater();
    void closingWithUnsettledEntry_data() { linkDelays(); }
    void closingWithUnsettledEntry();
    void sameEntryAgainAfterTheStoredOneGone_data();
    void sameEntryAgainAfterTheStoredOneGone();
    void secondWindowKeepsTheFirstsPendingId();

private:
    // The relay's delay each way: the faults again where a round trip takes its time.
    static void linkDelays()
    {
        QTest::addColumn<int>("delay"); // ms
        QTest::newRow("loopback") << 0;
        QTest::newRow("over a slow link") << slowLink;
    }
    static constexpr int slowLink = 25;
    std::unique_ptr<TcpRelay> relay;
    QTemporaryDir dir;
    QString settings;
    // Most rows wait it out once: short, yet far above what a reply takes on a loaded machine.
    static constexpr int replyTimeoutMs = 1500;
    // For a client that waits while the server restarts: the restart (a stop and a start of
    // up to 60 s each) must end before the client gives up on the reply, or the row measures
    // the restart's speed and not what the program does once its connection has dropped.
    QTemporaryDir patientDir;
    QString patientSettings;
    static constexpr int patientReplyTimeout = 150; // s
};

void TestFaults::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
    relay = std::make_unique<TcpRelay>(quint16(testserver::settings().port));
    settings = testserver::writeSettings(dir.path(), {{"Port", QString::number(relay->port())},
                                                      {"ReplyTimeout", QString::number(replyTimeoutMs / 1000.0)},
                                                      {"ConnectTimeout", "3"}},
                                        testserver::clientPassword());
    patientSettings = testserver::writeSettings(patientDir.path(),
                                                {{"Port", QString::number(relay->port())},
                                                 {"ReplyTimeout", QString::number(patientReplyTimeout)},
                                                 {"ConnectTimeout", "3"}},
                                                testserver::clientPassword());
}

void TestFaults::init()
{
    relay->setMode(TcpRelay::Mode::Forward);
    testserver::adminValue("DELETE FROM WebResults WHERE " + mine);
    writeArcherPrefs();
}

void TestFaults::cleanup()
{
    relay->closeAll();
    relay->setDelay(0);
}

void TestFaults::replyOrRequestLost_data()
{
    QTest::addColumn<TcpRelay::Mode>("fault");
    QTest::addColumn<bool>("restart");

    // The server commits, its reply never arrives and the connection drops.
    QTest::newRow("reply lost after the commit") << TcpRelay::Mode::DropReplies << false;
    QTest::newRow("server restarted after the commit") << TcpRelay::Mode::HoldReplies << true;
    // The request never reaches the server.
    QTest::newRow("request lost on the way") << TcpRelay::Mode::Stall << false;
    QTest::newRow("server restarted before the request") << TcpRelay::Mode::Stall << true;
}

void TestFaults::replyOrRequestLost()
{
    QFETCH(TcpRelay::Mode, fault);
    QFETCH(bool, restart);
    Run run(restart ? patientSettings : settings);
    QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
    const quint64 connections = run.dm->DBISAMSession.connectionsMade();

    relay->setMode(fault);
    {
        TcpRelay& r = *relay;
        std::optional<Meanwhile> meanwhile;
        if (fault != TcpRelay::Mode::DropReplies)
            meanwhile.emplace(
                [&r, fault] { return fault == TcpRelay::Mode::Stall ? r.requestsStalled() > 0 : r.bytesHeld() > 0; },
                [&r, restart] {
                    if (restart) {
                        testserver::stopServer();
                        testserver::startServer();
                    }
                    r.closeAll(TcpRelay::Mode::Forward);
                });
        run.save("1234", "2");
    }
    // The outcome is known after the reconnect: no message, one row, the list shows it.
    QVERIFY2(run.box.shown.isEmpty(), qPrintable(run.box.shown.join('|')));
    QCOMPARE(run.status(), QString());
    QCOMPARE(storedCount(), "1");
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
    QCOMPARE(run.dm->qrySelWebData.fieldText("SKUZAD"), "1234");
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), QString());
    QCOMPARE(run.dm->DBISAMSession.connectionsMade(), connections + 1);
    QVERIFY(run.dm->qryAppWebData.pendingRequest().isEmpty());
    if (fault == TcpRelay::Mode::DropReplies)
        QCOMPARE(relay->repliesDropped(), 1);
}

void TestFaults::serverAwayLongerThanReconnect()
{
    Run run(settings);
    // The reply is lost after the commit and the server cannot be reached again at once.
    relay->setMode(TcpRelay::Mode::DropReplies, TcpRelay::Mode::Refuse);
    run.save("1500", "7");
    QCOMPARE(run.box.shown, QStringList{run.lostText()});
    QCOMPARE(storedCount(), "1");
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), "1500"); // the entry stays for a retry
    QVERIFY(!run.dm->qryAppWebData.pendingRequest().isEmpty());

    // Still away: pressing again tells so and stores nothing more.
    QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
    QCOMPARE(run.box.shown.size(), 2);
    QCOMPARE(storedCount(), "1");

    // Back: the same entry goes again with the same id, which counts as stored.
    relay->setMode(TcpRelay::Mode::Forward);
    QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
    QVERIFY2(run.box.shown.size() == 2, qPrintable(run.box.shown.join('|')));
    QCOMPARE(storedCount(), "1");
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), QString());

    // A new entry is a new report.
    run.save("1500", "7");
    QCOMPARE(run.box.shown.size(), 2);
    QCOMPARE(storedCount(), "2");
}

void TestFaults::stalledNetwork_data()
{
    QTest::addColumn<bool>("saving");
    QTest::newRow("a save") << true;
    QTest::newRow("a card-code look-up") << false;
}

void TestFaults::stalledNetwork()
{
    QFETCH(bool, saving);
    Run run(settings);
    relay->setMode(TcpRelay::Mode::Stall);
    QElapsedTimer clock;
    clock.start();
    if (saving)
        run.save("999", "1");
    else
        run.enterCard("00100001");
    const qint64 took = clock.elapsed();
    QCOMPARE(run.box.shown, QStringList{run.lostText()});
    // Ends at the reply time-out, not when the network comes back (well before the test's limit).
    QVERIFY2(took >= replyTimeoutMs - 100 && took < replyTimeoutMs + 5000, qPrintable(QString::number(took)));

    relay->closeAll(TcpRelay::Mode::Forward);
    if (saving) {
        QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
        QCOMPARE(run.box.shown.size(), 1);
        QCOMPARE(storedCount(), "1");
        QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
    } else {
        run.enterCard("00100001");
        QCOMPARE(run.box.shown.size(), 1);
        QCOMPARE(run.label("lblDBPriimekIme"), "Novak Luka");
        QCOMPARE(storedCount(), "0");
    }
}

void TestFaults::serverAwayMidSession()
{
    Run run(settings);
    // Restarted while idle: nothing to tell.
    testserver::stopServer();
    testserver::startServer();
    run.enterCard("00100001");
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.label("lblDBPriimekIme"), "Novak Luka");
    run.enterCard("03800007");

    // Away: every operation says so, the window stays usable.
    testserver::stopServer();
    struct Restart {
        bool pending = true;
        ~Restart()
        {
            if (pending) // the test failed while the server was away
                testserver::startServer();
        }
    } restart;
    run.save("1111", "3");
    QCOMPARE(run.box.shown, QStringList{run.unreachableText()});
    run.enterCard("00100001");
    QCOMPARE(run.box.shown.size(), 2);
    QCOMPARE(run.box.shown[1], run.unreachableText());
    QVERIFY(run.find<QPushButton>("btnZapisi")->isEnabled());

    // Back: the entry is stored once.
    testserver::startServer();
    restart.pending = false;
    run.enterCard("03800007");
    QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
    run.save("1111", "3");
    QCOMPARE(run.box.shown.size(), 2);
    QCOMPARE(storedCount(), "1");
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
}

void TestFaults::listLostAfterStoredInsert()
{
    QFETCH(int, delay);
    relay->setDelay(delay);
    Run run(settings);
    // The list's re-read goes with the insert: the reply to both is lost after the commit, the
    // look-up finds the report stored, and the network stalls as the list is read anew.
    bool inserted = false, stalled = false;
    int listReads = 0;
    run.dm->DBISAMSession.addStatementObserver([&](const QString& sql, const std::vector<db::ParamValue>&) {
        if (sql.contains("INSERT", Qt::CaseInsensitive)) {
            inserted = true;
            relay->setMode(TcpRelay::Mode::DropReplies);
        } else if (inserted && !stalled && sql.contains("REZPOT", Qt::CaseInsensitive) && ++listReads == 2) {
            stalled = true;
            relay->setMode(TcpRelay::Mode::Stall);
        }
    });
    run.save("1500", "7");
    QVERIFY(stalled);
    QCOMPARE(run.box.shown.size(), 1);
    QCOMPARE(storedCount(), "1");
    // The report is stored: the entry is done, and a second press cannot send it again.
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), QString());
    QCOMPARE(run.find<QLineEdit>("meUvrstitev")->text(), QString());

    relay->closeAll(TcpRelay::Mode::Forward);
    QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
    QCOMPARE(run.status(), "Vnesi rezultat");
    QCOMPARE(run.box.shown.size(), 1);
    QCOMPARE(storedCount(), "1");
}

void TestFaults::heldInsertReleasedLater_data()
{
    QTest::addColumn<bool>("releaseFirst"); // the held insert reaches the server before the settle
    QTest::addColumn<bool>("restart");      // the window is closed and started again meanwhile
    QTest::addColumn<int>("delay");         // the relay's each way, ms

    for (const int delay : {0, slowLink}) {
        const char* link = delay ? " over a slow link" : "";
        QTest::addRow("released after the settle%s", link) << false << false << delay;
        QTest::addRow("released before the settle%s", link) << true << false << delay;
        QTest::addRow("restart, released after the settle%s", link) << false << true << delay;
        QTest::addRow("restart, released before the settle%s", link) << true << true << delay;
    }
}

void TestFaults::heldInsertReleasedLater()
{
    QFETCH(bool, releaseFirst);
    QFETCH(bool, restart);
    QFETCH(int, delay);
    relay->setDelay(delay);
    auto run = std::make_unique<Run>(settings);
    // The network holds the insert and lets no new connection through.
    relay->holdRequests();
    relay->setMode(TcpRelay::Mode::Refuse);
    run->save("1500", "7");
    QCOMPARE(run->box.shown, QStringList{run->lostText()});
    QCOMPARE(run->find<QLineEdit>("meRezultat")->text(), "1500");
    QCOMPARE(pref("Zahteva"), run->dm->qryAppWebData.pendingRequest());
    QVERIFY(!pref("Zahteva").isEmpty());

    if (releaseFirst) {
        releaseHeld(*relay);
        QCOMPARE(archerScores(), "1500");
    }
    if (restart) {
        // Still unreachable at the close: the outcome is left for the next start.
        run->fm->close();
        QCOMPARE(run->box.shown.size(), 2);
        QCOMPARE(run->box.shown[1],
                 "Ni znano, ali je bil zadnji vnos shranjen. To bo preverjeno ob naslednjem zagonu.");
        QVERIFY(!pref("Zahteva").isEmpty());
        run.reset();
        relay->setMode(TcpRelay::Mode::Forward);
        run = std::make_unique<Run>(settings);
        if (releaseFirst) {
            QCOMPARE(run->box.shown, QStringList{});
            QCOMPARE(run->status(), "Zadnji vnos je bil shranjen");
            QCOMPARE(run->dm->qrySelWebData.recordCount(), 1);
        } else {
            QCOMPARE(run->box.shown, QStringList{"Zadnji vnos ni bil shranjen."});
            QCOMPARE(run->dm->qrySelWebData.recordCount(), 0);
        }
    } else {
        // Back; the user changes the score and saves again.
        relay->setMode(TcpRelay::Mode::Forward);
        run->save("1600", "7");
        QCOMPARE(run->box.shown.size(), 1);
        if (releaseFirst) {
            // The first one was stored: nothing more, the list shows it for a correction.
            QCOMPARE(run->status(), "Prejšnji vnos je že shranjen; popravi ga v seznamu");
            QCOMPARE(run->dm->qrySelWebData.recordCount(), 1);
            QCOMPARE(run->dm->qrySelWebData.fieldText("SKUZAD"), "1500");
        } else {
            QCOMPARE(run->status(), QString());
            QCOMPARE(archerScores(), "1600");
        }
        QCOMPARE(run->find<QLineEdit>("meRezultat")->text(), QString());
    }
    QCOMPARE(pref("Zahteva"), QString());
    QVERIFY(run->dm->qryAppWebData.pendingRequest().isEmpty());

    if (!releaseFirst) // the late insert arrives after the settle: refused
        releaseHeld(*relay);
    QCOMPARE(archerScores(), releaseFirst ? "1500" : restart ? "" : "1600");
}

void TestFaults::closingWithUnsettledEntry()
{
    QFETCH(int, delay);
    relay->setDelay(delay);
    AnsweringQuestioner ask;
    ask.answer = false;
    Run run(settings, &ask);
    relay->holdRequests();
    relay->setMode(TcpRelay::Mode::Refuse);
    run.save("1500", "7");
    QCOMPARE(run.box.shown.size(), 1);

    // Reachable at the close: the held insert is settled as not stored, and the user may stay.
    relay->setMode(TcpRelay::Mode::Forward);
    run.fm->close();
    QCOMPARE(ask.asked, QStringList{"Zadnji vnos ni bil shranjen. Zaprem okno?"});
    QVERIFY(run.fm->isVisible());
    QCOMPARE(pref("Zahteva"), QString());
    QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
    QCOMPARE(run.box.shown.size(), 1);
    releaseHeld(*relay);
    QCOMPARE(archerScores(), "1500");

    // Nothing unsettled: the window closes without a question.
    run.fm->close();
    QCOMPARE(ask.asked.size(), 1);
    QVERIFY(!run.fm->isVisible());
}

void TestFaults::sameEntryAgainAfterTheStoredOneGone_data()
{
    QTest::addColumn<bool>("deleted"); // the user deletes the stored report from the list first
    QTest::newRow("deleted from the list") << true;
    QTest::newRow("still there") << false;
}

void TestFaults::sameEntryAgainAfterTheStoredOneGone()
{
    QFETCH(bool, deleted);
    Run run(settings);
    // The network holds the insert; the user is told the connection is lost. The insert then
    // reaches the server and is stored.
    relay->holdRequests();
    relay->setMode(TcpRelay::Mode::Refuse);
    run.save("1500", "7");
    QCOMPARE(run.box.shown, QStringList{run.lostText()});
    releaseHeld(*relay);
    QCOMPARE(archerScores(), "1500");
    relay->setMode(TcpRelay::Mode::Forward);

    // The list, read again, shows the stored report.
    run.enterCard("03800007");
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
    if (deleted) {
        const QModelIndex button = run.list()->model()->index(0, run.list()->model()->columnCount() - 1);
        QTest::mouseClick(run.list()->viewport(), Qt::LeftButton, {}, run.list()->visualRect(button).center());
        QCOMPARE(archerScores(), "");
        QCOMPARE(run.dm->qrySelWebData.recordCount(), 0);
    }

    // The same entry saved again: stored anew where the one stored is gone, else never twice,
    // and the user is told so.
    run.save("1500", "7");
    QCOMPARE(run.box.shown.size(), 1);
    QCOMPARE(archerScores(), "1500");
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
    QCOMPARE(run.status(), deleted ? QString() : QString("Prejšnji vnos je že shranjen; popravi ga v seznamu"));
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), QString());
    QVERIFY(run.dm->qryAppWebData.pendingRequest().isEmpty());
    QCOMPARE(pref("Zahteva"), QString());
}

void TestFaults::secondWindowKeepsTheFirstsPendingId()
{
    // Two windows of the same user on one preferences file (the one-instance lock aside): the
    // first's save has an unknown outcome, the second saves a report of its own meanwhile.
    auto first = std::make_unique<Run>(settings); // through the relay
    Run second;                                   // straight to the server
    relay->holdRequests();
    relay->setMode(TcpRelay::Mode::Refuse);
    QVERIFY(first->activate());
    first->save("1500", "7");
    QCOMPARE(first->box.shown, QStringList{first->lostText()});
    const QString pending = pref("Zahteva");
    QVERIFY(!pending.isEmpty());

    QVERIFY(second.activate());
    second.save("1300", "2");
    QCOMPARE(second.box.shown, QStringList{});
    QCOMPARE(archerScores(), "1300");
    QCOMPARE(pref("Zahteva"), pending); // not written over

    // The first window is closed while its server is away; the held insert arrives later.
    first->fm->close();
    QCOMPARE(first->box.shown.size(), 2);
    QCOMPARE(first->box.shown[1], "Ni znano, ali je bil zadnji vnos shranjen. To bo preverjeno ob naslednjem zagonu.");
    first.reset();
    releaseHeld(*relay);
    QCOMPARE(archerScores(), "1300,1500");

    // The next start checks it, as the user was told (before: nothing was said, and the user
    // saved the report a second time).
    relay->setMode(TcpRelay::Mode::Forward);
    Run next(settings);
    QCOMPARE(next.box.shown, QStringList{});
    QCOMPARE(next.status(), "Zadnji vnos je bil shranjen");
    QCOMPARE(pref("Zahteva"), QString());
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
