// The window while the server is awaited: alive (it repaints, its timer runs), user input refused
// with a beep, an indicator with "Prekliči" after half a second, and a cancel, by the button, by
// Esc or by closing the window, ending the wait as a lost reply: nothing stored twice, nothing lost.
// Clicks go through the window, as the window system delivers them: Qt gives the focus for a press
// before any event filter sees it at the widget.
#define QTEST_QPA_MOUSE_HANDLING
#include "tests/support/answeringquestioner.h"
#include "tests/support/heldrequests.h"
#include "tests/support/tcprelay.h"
#include "tests/support/windowrun.h"
#include "platform/widgets/beep.h"
#include "platform/widgets/questioner.h"
#include "platform/widgets/serverwait.h"
#include "shell/sscVnos.h"
#include "shell/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

const QString mine = "CLAKLU = '038' AND CLASIF = '00007'";

// Steps the test takes while the window waits, each once its condition holds; the window's
// wait runs the timer, as it runs the window's own.
class WhileWaiting {
public:
    WhileWaiting()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            while (next_ < steps_.size() && steps_[next_].first()) {
                const auto step = steps_[next_++].second;
                step();
            }
        });
        timer_.start(5);
    }
    WhileWaiting& when(std::function<bool()> condition, std::function<void()> step)
    {
        steps_.emplace_back(std::move(condition), std::move(step));
        return *this;
    }
    bool done() const { return next_ == steps_.size(); }

private:
    QTimer timer_;
    std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps_;
    size_t next_ = 0;
};

// Paints of the window's widgets, counted as they are delivered.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == window_ || window_->isAncestorOf(static_cast<QWidget*>(watched))))
            ++count;
        return false;
    }

private:
    QWidget* window_;
};

} // namespace

class TestWaiting : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void heldRead_data();
    void heldRead();
    void heldSaveCancelled_data();
    void heldSaveCancelled();
    void keysWhileCardCheckHeld();
    void handlerStartedInsideWaitRefused();
    void closeWhileSaveHeld_data();
    void closeWhileSaveHeld();
    void startCancelledAtTheSplash();
    void shortWaitHandlesNoEvents();

private:
    QFrame* indicator(const Run& run) const { return run.find<QFrame>("pnlCakanje"); }
    // Ends the wait as the row says: a real click on "Prekliči", or Esc where the keyboard
    // sends it.
    static void cancel(const Run& run, const QString& how)
    {
        if (how == "click")
            QTest::mouseClick(run.find<QPushButton>("btnPreklici"), Qt::LeftButton);
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }

    std::unique_ptr<TcpRelay> relay;
    QTemporaryDir dir;
    QString settings;
    // Far beyond the cancel's bound: a wait that ended sooner was ended by the cancel.
    static constexpr int replyTimeout = 15; // s
    static constexpr int cancelledWithinMs = 5000;
    int beeps = 0;
};

void TestWaiting::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
    relay = std::make_unique<TcpRelay>(quint16(testserver::settings().port));
    settings = testserver::writeSettings(dir.path(), {{"Port", QString::number(relay->port())},
                                                      {"ReplyTimeout", QString::number(replyTimeout)},
                                                      {"ConnectTimeout", "3"}},
                                        testserver::clientPassword());
    widgets::setBeepObserver([this] { ++beeps; });
}

void TestWaiting::init()
{
    relay->setMode(TcpRelay::Mode::Forward);
    testserver::adminValue("DELETE FROM WebResults WHERE " + mine);
    writeArcherPrefs();
    beeps = 0;
}

void TestWaiting::cleanup()
{
    relay->closeAll();
    relay->setDelay(0);
}

void TestWaiting::heldRead_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("early"); // before the indicator is up
    QTest::newRow("Prekliči clicked") << "click" << false;
    QTest::newRow("Esc") << "esc" << false;
    QTest::newRow("Esc before the indicator") << "esc" << true;
}

// A card-code check held in the network: the window lives on, and the cancel ends it as a
// lost reply; asked again, it reads what the server holds now.
void TestWaiting::heldRead()
{
    QFETCH(QString, how);
    QFETCH(bool, early);
    Run run(settings);
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 0);
    const int refusedBefore = widgets::handlersRefusedDuringWait();
    PaintCounter paints(run.fm.get());
    auto* status = run.find<QLabel>("sbPanel");
    status->setText("Sporočilo");
    run.find<QTimer>("tmrVnos")->start(200); // the status message's timer, made short

    QElapsedTimer clock;
    int paintsAtHold = 0;
    qint64 indicatorAt = -1, cancelledAt = -1;
    bool statusCleared = false;
    bool centredAfterResize = false;
    qint64 resizedAt = -1;
    QString indicatorText;
    WhileWaiting steps;
    steps.when([] { return widgets::waitingForServer(); },
               [&] {
                   paintsAtHold = paints.count;
                   run.fm->update(); // as when the window is uncovered
                   if (early) {
                       cancelledAt = clock.elapsed();
                       cancel(run, how);
                   }
               });
    if (!early)
        steps.when([&] { return indicator(run)->isVisible(); },
                   [&] {
                       indicatorAt = clock.elapsed();
                       indicatorText = run.find<QLabel>("lblCakanje")->text();
                   })
            .when([&] { return clock.elapsed() > 600; },
                  [&] {
                      run.fm->resize(run.fm->width() + 80, run.fm->height());
                      resizedAt = clock.elapsed();
                  })
            // A later step of the test's timer comes after another call of the wait's hook.
            .when([&] { return clock.elapsed() > resizedAt + 50; },
                  [&] {
                      const QPoint offCentre = indicator(run)->geometry().center() - run.fm->rect().center();
                      centredAfterResize = offCentre.manhattanLength() <= 2;
                      statusCleared = status->text().isEmpty();
                      cancelledAt = clock.elapsed();
                      cancel(run, how);
                  });

    relay->holdRequests();
    testserver::adminValue(QStringLiteral("INSERT INTO WebResults VALUES ('2012', 'T', '999', '999', '038', '00007', 'OT', "
                                          "'ŽK', 'TL', '2012-06-01', 'Kraj', 'Tekma', 'LK Izola', 'Žnidaršič Špela', "
                                          "'Kadetinje', 'Tradicionalni lok', 1234, 3, false, false) RETURNING 1"));
    clock.start();
    run.enterCard("03800007");
    const qint64 endedAt = clock.elapsed();

    QVERIFY(steps.done());
    QVERIFY2(endedAt - cancelledAt < cancelledWithinMs, qPrintable(QString::number(endedAt - cancelledAt)));
    QCOMPARE(run.box.shown, QStringList{run.lostText()});
    if (!early) {
        QVERIFY2(paints.count > paintsAtHold, "no paint while the read was held");
        QVERIFY2(indicatorAt >= widgets::ServerWait::indicatorAfterMs, qPrintable(QString::number(indicatorAt)));
        QCOMPARE(indicatorText, QString("Čakam na strežnik %1 …").arg(testserver::settings().host));
        QVERIFY(statusCleared);
        QVERIFY(centredAfterResize);
    }
    QVERIFY(!indicator(run)->isVisible());
    QVERIFY(!widgets::waitingForServer());
    QCOMPARE(widgets::handlersRefusedDuringWait(), refusedBefore);

    // Asked again: the row added meanwhile is in the list.
    releaseHeld(*relay);
    run.box.shown.clear();
    run.enterCard("03800007");
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
    QCOMPARE(run.list()->model()->rowCount(), 1);
}

void TestWaiting::heldSaveCancelled_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("releaseFirst"); // the held insert reaches the server before the next save
    QTest::newRow("Prekliči, stored before the next save") << "click" << true;
    QTest::newRow("Prekliči, arrives after the next save") << "click" << false;
    QTest::newRow("Esc, stored before the next save") << "esc" << true;
    QTest::newRow("Esc, arrives after the next save") << "esc" << false;
}

// A cancelled save is a lost reply: its request id stays, the next save settles it, and the
// held insert, released later, is stored once or not at all.
void TestWaiting::heldSaveCancelled()
{
    QFETCH(QString, how);
    QFETCH(bool, releaseFirst);
    Run run(settings);
    // The network holds the insert and lets no new connection through (nor the cancel, which
    // could otherwise overtake the held request).
    relay->holdRequests();
    relay->setMode(TcpRelay::Mode::Refuse);
    QElapsedTimer clock;
    qint64 cancelledAt = -1;
    WhileWaiting steps;
    steps.when([&] { return indicator(run)->isVisible(); },
               [&] {
                   cancelledAt = clock.elapsed();
                   cancel(run, how);
               });
    clock.start();
    run.save("1500", "7");
    QVERIFY(steps.done());
    QVERIFY(clock.elapsed() - cancelledAt < cancelledWithinMs);
    QCOMPARE(run.box.shown, QStringList{run.lostText()});
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), "1500");
    QVERIFY(!pref("Zahteva").isEmpty());
    QCOMPARE(pref("Zahteva"), run.dm->qryAppWebData.pendingRequest());

    if (releaseFirst) {
        releaseHeld(*relay);
        QCOMPARE(archerScores(), "1500");
    }
    relay->setMode(TcpRelay::Mode::Forward);
    run.save("1600", "7");
    QCOMPARE(run.box.shown.size(), 1);
    if (releaseFirst) {
        QCOMPARE(run.status(), "Prejšnji vnos je že shranjen; popravi ga v seznamu");
        QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
    } else {
        QCOMPARE(archerScores(), "1600");
        releaseHeld(*relay); // the late insert, after the settle: refused
    }
    QCOMPARE(pref("Zahteva"), QString());
    QCOMPARE(archerScores(), releaseFirst ? "1500" : "1600");
}

// Keys and clicks while the card-code check waits are refused, each with a beep, and none is
// delivered once the answer has come.
void TestWaiting::keysWhileCardCheckHeld()
{
    Run run(settings);
    const int refusedBefore = widgets::handlersRefusedDuringWait();
    QWidget* focusedWhileWaiting = nullptr;
    QString textBefore;
    int beepsWhileWaiting = 0;
    WhileWaiting steps;
    steps.when([] { return widgets::waitingForServer(); },
               [&] {
                   focusedWhileWaiting = QApplication::focusWidget();
                   auto* edit = qobject_cast<QLineEdit*>(focusedWhileWaiting);
                   textBefore = edit ? edit->text() : QString("<not a box>");
                   QTest::keyClicks(focusedWhileWaiting, "12");
                   QTest::keyClick(focusedWhileWaiting, Qt::Key_Return);
                   QTest::keyClick(focusedWhileWaiting, Qt::Key_Tab);
                   QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
                   QTest::mouseClick(run.card(), Qt::LeftButton);
                   beepsWhileWaiting = beeps;
               })
        .when([] { return true; }, [&] { relay->releaseRequests(); });
    relay->holdRequests();
    run.enterCard("03800007");
    QVERIFY(steps.done());
    QCOMPARE(beepsWhileWaiting, 6); // four keys, two clicks
    QTest::qWait(100);
    QCOMPARE(QApplication::focusWidget(), focusedWhileWaiting);
    auto* edit = qobject_cast<QLineEdit*>(focusedWhileWaiting);
    QCOMPARE(edit ? edit->text() : QString("<not a box>"), textBefore);
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(archerScores(), QString());
    QCOMPARE(beeps, 6);
    QCOMPARE(widgets::handlersRefusedDuringWait(), refusedBefore);
}

// The window's own net: a handler started during a wait other than by user input (here the
// button's click from code) does not run, and so never reaches the session's refusal.
void TestWaiting::handlerStartedInsideWaitRefused()
{
    Run run(settings);
    run.typeInto(run.find<QLineEdit>("meRezultat"), "1500");
    run.typeInto(run.find<QLineEdit>("meUvrstitev"), "7");
    const int refusedBefore = widgets::handlersRefusedDuringWait();
    WhileWaiting steps;
    steps.when([] { return widgets::waitingForServer(); }, [&] { run.find<QPushButton>("btnZapisi")->click(); })
        .when([] { return true; }, [&] { relay->releaseRequests(); });
    relay->holdRequests();
    run.enterCard("03800007");
    QVERIFY(steps.done());
    QCOMPARE(widgets::handlersRefusedDuringWait(), refusedBefore + 1);
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(archerScores(), QString());
}

void TestWaiting::closeWhileSaveHeld_data()
{
    QTest::addColumn<bool>("reachableAtClose");
    QTest::newRow("settled at the close") << true;
    QTest::newRow("unreachable at the close, settled at the next start") << false;
}

// Closing the window while a save waits: the wait is cancelled, the save's handler ends as after
// a lost reply, and the window closes with its close-time settle.
void TestWaiting::closeWhileSaveHeld()
{
    QFETCH(bool, reachableAtClose);
    AnsweringQuestioner questioner;
    auto run = std::make_unique<Run>(settings, &questioner);
    relay->holdRequests();
    relay->setMode(TcpRelay::Mode::Refuse);
    QElapsedTimer clock;
    qint64 closedAt = -1;
    bool closedAtOnce = true;
    WhileWaiting steps;
    steps.when([] { return widgets::waitingForServer(); },
               [&] {
                   if (reachableAtClose)
                       relay->setMode(TcpRelay::Mode::Forward); // for the settle at the close
                   closedAt = clock.elapsed();
                   run->fm->close();
                   closedAtOnce = !run->fm->isVisible(); // must wait for the handler's end
               });
    clock.start();
    run->save("1500", "7");
    QVERIFY(steps.done());
    QVERIFY(!closedAtOnce);
    QVERIFY(clock.elapsed() - closedAt < cancelledWithinMs);
    QTRY_VERIFY(!run->fm->isVisible());
    QVERIFY(!widgets::waitingForServer());
    QVERIFY(!run->box.shown.isEmpty());
    QCOMPARE(run->box.shown[0], run->lostText()); // the save's handler ended before the close
    if (reachableAtClose) {
        QCOMPARE(run->box.shown.size(), 1);
        QCOMPARE(questioner.asked, QStringList{"Zadnji vnos ni bil shranjen. Zaprem okno?"});
        QCOMPARE(pref("Zahteva"), QString());
        releaseHeld(*relay); // after the settle: refused
        QCOMPARE(archerScores(), QString());
    } else {
        QCOMPARE(run->box.shown.size(), 2);
        QCOMPARE(run->box.shown[1], "Ni znano, ali je bil zadnji vnos shranjen. To bo preverjeno ob naslednjem zagonu.");
        QVERIFY(!pref("Zahteva").isEmpty());
        run.reset();
        releaseHeld(*relay);
        relay->setMode(TcpRelay::Mode::Forward);
        run = std::make_unique<Run>(settings, &questioner);
        QCOMPARE(run->box.shown, QStringList{});
        QCOMPARE(run->status(), "Zadnji vnos je bil shranjen");
        QCOMPARE(archerScores(), "1500");
        QCOMPARE(pref("Zahteva"), QString());
    }
}

// Start-up's connect held by a network that takes the connection and never answers: the splash
// shows the indicator, and "Prekliči" ends the start's wait as the server being unreachable; the
// window opens, as it does when the server cannot be reached.
void TestWaiting::startCancelledAtTheSplash()
{
    QTemporaryDir patient;
    const QString slowConnect = testserver::writeSettings(
        patient.path(), {{"Port", QString::number(relay->port())}, {"ConnectTimeout", QString::number(replyTimeout)}},
        testserver::clientPassword());
    relay->setMode(TcpRelay::Mode::Stall);
    RecordingReporter box;
    Tarmelo app({slowConnect, &box, {}});
    const auto splashIndicator = []() -> QFrame* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<TssVnos*>(top) && top->isVisible())
                return top->findChild<QFrame*>("pnlCakanje");
        return nullptr;
    };
    QElapsedTimer clock;
    qint64 cancelledAt = -1;
    bool fitsTheSplash = false;
    WhileWaiting steps;
    steps.when([&] { return splashIndicator() && splashIndicator()->isVisible(); },
               [&] {
                   QFrame* shown = splashIndicator();
                   auto* splash = shown->parentWidget();
                   const QRect text = shown->findChild<QLabel*>("lblCakanje")->geometry().translated(shown->pos());
                   const QRect button = shown->findChild<QPushButton*>("btnPreklici")->geometry().translated(shown->pos());
                   fitsTheSplash = splash->rect().contains(shown->geometry()) && shown->geometry().contains(text) &&
                                   shown->geometry().contains(button) && !text.intersects(button);
                   // From here the window's own connect is refused at once.
                   relay->setMode(TcpRelay::Mode::Refuse);
                   relay->closeAll(TcpRelay::Mode::Refuse);
                   cancelledAt = clock.elapsed();
                   QTest::mouseClick(splashIndicator()->findChild<QPushButton*>("btnPreklici"), Qt::LeftButton);
               });
    clock.start();
    QVERIFY(app.start());
    QVERIFY(steps.done());
    QVERIFY(fitsTheSplash);
    QVERIFY(clock.elapsed() - cancelledAt < cancelledWithinMs);
    QVERIFY(app.fmVnos()->isVisible());
    const QString cannotConnect = widgets::errorBoxText(app.dmVnos()->DBISAMSession.cannotConnectMessage());
    QCOMPARE(box.shown, (QStringList{cannotConnect, cannotConnect}));
    QVERIFY(!widgets::waitingForServer());
    app.shutdown();
}

// A reply that comes within a tenth of a second is waited for as before: no event is handled
// meanwhile, so none can delay the reply's own handling.
void TestWaiting::shortWaitHandlesNoEvents()
{
    Run run(settings);
    relay->setDelay(20); // a round trip of 40 ms: soon, but not at once
    QVERIFY(Run::focus(run.card()));
    run.card()->selectAll();
    QTest::keyClick(run.card(), Qt::Key_Backspace);
    QTest::keyClicks(run.card(), "03800007");
    bool ended = false, fired = false, firedInside = false;
    QTimer::singleShot(0, [&] {
        fired = true;
        firedInside = !ended;
    });
    QTest::keyClick(run.card(), Qt::Key_Tab); // the card-code check, one round trip
    ended = true;
    QTRY_VERIFY(fired);
    QVERIFY(!firedInside);
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
}

QTEST_MAIN(TestWaiting)
#include "tst_waiting.moc"
