// Start-up, shutdown and the connection's life through server restarts. These tests stop and
// start the test server.
#include "data/dtmVnos.h"
#include "platform/db/error.h"
#include "shell/sscVnos.h"
#include "shell/startup.h"
#include "tests/support/recordingreporter.h"
#include "tests/support/testserver.h"
#include "tests/support/windowrun.h"
#include "ui/frmVnos.h"
#include "ui/frmVnosAbout.h"
#include "shell/objNastavi.h"
#include "platform/widgets/yearspinbox.h"

#include <QApplication>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QProcess>

#include <csignal>

namespace {


void bindReport(db::Query& q)
{
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"LET", "2014"}, {"DIS", "T"}, {"KLU", "040"}, {"CLA", "00015"}, {"TIP", "OT"}, {"KAT", "ŽC"},
             {"LSL", "A"}, {"TEKKRA", "Vrhnika"}, {"TEKNAZ", "Odprto prvenstvo LK Vrhnika"}, {"KLUNAZ", "LK Vrhnika"},
             {"CLAIME", "Golob Lara"}, {"KATNAZ", "Članice"}, {"LSLNAZ", "Ukrivljeni lok"}})
        q.setParamText(QString::fromUtf8(name), QString::fromUtf8(value));
    q.setParamDate("TEKDOD", QDate(2014, 3, 5));
    q.setParamInteger("SKUZAD", 650);
    q.setParamInteger("REZUVR", 2);
}

const QString alreadyOpen = "Tarmelo je za tega uporabnika že odprt; njegovo okno je v ospredju.";

const QString cannotConnect = "A connection to the database server at 'localhost' cannot be established.";

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsAndShutsDown();
    void shutdownOrder();
    void errorBoxAsSeen();
    void serverUnreachableAtStart();
    void serverRestartedWhileIdle_data();
    void serverRestartedWhileIdle();
    void busyPointerWhileWaiting();
    void secondStartCallsTheFirst();
    void lockFreedWhenTheHolderDies();
};

void TestStartup::init()
{
    testserver::adminValue("WITH d AS (DELETE FROM WebResults WHERE CLAKLU = '040' RETURNING 1) SELECT count(*) FROM d");
}

void TestStartup::cleanup()
{
    testserver::startServer(); // whatever a test did, the next one finds the server up
}

void TestStartup::startsAndShutsDown()
{
    RecordingReporter box;
    Tarmelo app({testserver::settingsPath(), &box, {}});
    app.start();
    QCOMPARE(QApplication::applicationDisplayName(), "Tarmelo");
    QVERIFY(app.fmVnos()->isVisible());
    QVERIFY(app.fmVnos()->windowTitle().endsWith(": " + app.dmVnos()->qryKoledar.fieldText("KOLKRA")));
    QVERIFY(QApplication::topLevelWidgets().size() >= 1);
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<TssVnos*>(w), "the splash screen is gone once the window shows");
    QVERIFY(app.dmVnos()->tblKat.isOpen());
    QVERIFY(app.dmVnos()->tblSlg.isOpen());
    QCOMPARE(box.shown, QStringList{});

    TdmVnos* dm = app.dmVnos();
    QVERIFY(dm->DBISAMSession.isOpen());
    app.shutdown();
    QVERIFY(!app.fmVnos());
    QVERIFY(!app.dmVnos());
    QCOMPARE(box.shown, QStringList{});
}

void TestStartup::shutdownOrder()
{
    RecordingReporter box;
    Tarmelo app({testserver::settingsPath(), &box, {}});
    app.start();
    QStringList order;
    const auto onDestroyed = [&order](QObject* object, const QString& name) {
        QObject::connect(object, &QObject::destroyed, [&order, name] { order << name; });
    };
    onDestroyed(app.fmVnosAbout(), "fmVnosAbout");
    onDestroyed(app.fmVnos(), "fmVnos");
    onDestroyed(app.dmVnos(), "dmVnos");
    onDestroyed(app.settings(), "settings");
    for (db::Table* t : {&app.dmVnos()->tblKat, &app.dmVnos()->tblSlg})
        t->addListener([&order, t](db::Dataset::Change change) {
            if (change == db::Dataset::Change::Closed)
                order << t->name() + " closed";
        });
    app.shutdown();
    QCOMPARE(order, QStringList({"fmVnosAbout", "fmVnos", "tblKat closed", "tblSlg closed", "dmVnos", "settings"}));
    QCOMPARE(box.shown, QStringList{});
}

// The real box, as the user meets it when the server is away at start: one while the splash
// screen is still up (over it, or it could not be seen), one from the window's show handling.
void TestStartup::errorBoxAsSeen()
{
    testserver::stopServer();
    struct Seen {
        QString caption, text;
        QMessageBox::Icon icon;
        QStringList buttons;
        bool overSplash;
    };
    QList<Seen> seen;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Seen s{box->windowTitle(), box->text(), box->icon(), {}, false};
        for (QAbstractButton* b : box->buttons())
            s.buttons << b->text();
        auto* splash = qobject_cast<TssVnos*>(box->parentWidget());
        s.overSplash = splash && splash->isVisible();
        seen << s;
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        QTest::mouseClick(ok ? ok : box->buttons().value(0), Qt::LeftButton);
    });
    answer.start();
    const auto reporter = makeErrorBox();
    Tarmelo app({testserver::settingsPath(), reporter.get(), {}});
    app.start();
    answer.stop();
    QVERIFY(app.fmVnos()->isVisible());
    QCOMPARE(seen.size(), 2);
    for (const Seen& s : seen) {
        QCOMPARE(s.caption, "Tarmelo");
        QCOMPARE(s.text, cannotConnect);
        QCOMPARE(s.icon, QMessageBox::Critical);
        QCOMPARE(s.buttons, QStringList{"OK"});
    }
    QVERIFY(seen[0].overSplash);
    QVERIFY(!seen[1].overSplash);
    app.shutdown();
}

void TestStartup::serverUnreachableAtStart()
{
    writeArcherPrefs();
    testserver::stopServer();
    RecordingReporter box;
    Tarmelo app({testserver::settingsPath(), &box, {}});
    app.start();
    // The window opens all the same.
    QVERIFY(app.fmVnos()->isVisible());
    QVERIFY(!app.dmVnos()->tblKat.isOpen());

    // Showing the window is the next operation: it reports again.
    QCOMPARE(box.shown, (QStringList{cannotConnect, cannotConnect}));
    // Nothing to report on: no competition, no archer (the labels keep no design text).
    auto* panel = app.fmVnos()->findChild<QGroupBox*>("gbVnos");
    auto* discipline = app.fmVnos()->findChild<widgets::LookupComboBox*>("lcbDisciplina");
    QVERIFY(panel && discipline);
    QVERIFY(!panel->isEnabled());
    QCOMPARE(app.fmVnos()->findChild<QLabel*>("lblDBPriimekIme")->text(), QString());
    QCOMPARE(app.fmVnos()->findChild<QLabel*>("lblDBKlub")->text(), QString());
    auto* year = app.fmVnos()->findChild<widgets::YearSpinBox*>("seLeto");
    QVERIFY(year);
    year->setFocus();
    QTest::keyClick(year, Qt::Key_Up);
    QCOMPARE(box.shown.size(), 3); // and so does every later one

    // Once the server is back, the operation that connects also opens the two tables.
    testserver::startServer();
    QTest::keyClick(year, Qt::Key_Up);
    QCOMPARE(box.shown.size(), 3);
    QCOMPARE(app.dmVnos()->qryKoledar.recordCount(), 10); // 2014, with the remembered discipline
    QVERIFY(app.dmVnos()->tblKat.isOpen());
    // and completes what the show handling could not: the disciplines, the remembered archer.
    QTRY_COMPARE(discipline->shownText(), "Tarčno lokostrelstvo");
    QCOMPARE(app.dmVnos()->qryPanoge.recordCount(), 4);
    QCOMPARE(app.fmVnos()->findChild<widgets::MaskedEdit*>("meKluCla")->text(), "03800007");
    QCOMPARE(app.fmVnos()->findChild<QLabel*>("lblDBPriimekIme")->text(), "Žnidaršič Špela");
    QVERIFY(panel->isEnabled());
    QCOMPARE(year->yearText(), "2014");
    QCOMPARE(app.dmVnos()->tblKat.recordCount(), 5);
    QCOMPARE(app.dmVnos()->tblSlg.recordCount(), 6);
    app.shutdown();
    QCOMPARE(box.shown.size(), 3);
}

void TestStartup::serverRestartedWhileIdle_data()
{
    QTest::addColumn<bool>("insertFirst");
    QTest::newRow("an insert first") << true;
    QTest::newRow("a read first") << false;
}

void TestStartup::serverRestartedWhileIdle()
{
    QFETCH(bool, insertFirst);
    TdmVnos dm(testserver::settingsPath());
    dm.DataModuleCreate();
    const quint64 connections = dm.DBISAMSession.connectionsMade();

    testserver::stopServer();
    testserver::startServer();

    // Neither needs a message: the connection was found closed before anything was sent.
    if (insertFirst) {
        bindReport(dm.qryAppWebData);
        dm.qryAppWebData.execute();
    } else {
        dm.qryPanoge.execute();
        QCOMPARE(dm.qryPanoge.recordCount(), 4);
        bindReport(dm.qryAppWebData);
        dm.qryAppWebData.execute();
    }
    QCOMPARE(dm.DBISAMSession.connectionsMade(), connections + 1);
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE CLAKLU = '040'"), "1");
}

void TestStartup::busyPointerWhileWaiting()
{
    RecordingReporter box;
    Tarmelo app({testserver::settingsPath(), &box, {}});
    app.start();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QStringList seen;
    app.dmVnos()->DBISAMSession.addStatementObserver([&seen](const QString&, const std::vector<db::ParamValue>&) {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        seen << (cursor && cursor->shape() == Qt::WaitCursor ? "busy" : "idle");
    });
    auto* year = app.fmVnos()->findChild<widgets::YearSpinBox*>("seLeto");
    QVERIFY(year);
    year->setFocus();
    QTest::keyClick(year, Qt::Key_Up);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen, QStringList(seen.size(), "busy"));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // A request that fails gives the pointer back too.
    testserver::stopServer();
    QTest::keyClick(year, Qt::Key_Up);
    QVERIFY(!box.shown.isEmpty());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    app.shutdown();
}

void TestStartup::secondStartCallsTheFirst()
{
    RecordingReporter box;
    Tarmelo first({testserver::settingsPath(), &box, {}});
    QVERIFY(first.start());
    // The user is in another window when the program is started again.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QVERIFY(!first.fmVnos()->isActiveWindow());

    RecordingReporter secondBox;
    int statements = 0;
    first.dmVnos()->DBISAMSession.addStatementObserver([&](const QString&, const std::vector<db::ParamValue>&) { ++statements; });
    {
        Tarmelo second({testserver::settingsPath(), &secondBox, {}});
        QVERIFY(!second.start());
        // It ends there: no settings, no connection, no window, no preferences read.
        QVERIFY(!second.settings() && !second.dmVnos() && !second.fmVnos());
        QCOMPARE(secondBox.shown, QStringList{alreadyOpen});
    }
    QTRY_VERIFY(first.fmVnos()->isActiveWindow());
    QCOMPARE(box.shown, QStringList{});
    QCOMPARE(statements, 0);

    // Minimised, it comes back as well; and after its end the next start is the only one.
    first.fmVnos()->showMinimized();
    QTRY_VERIFY(first.fmVnos()->isMinimized());
    {
        Tarmelo second({testserver::settingsPath(), &secondBox, {}});
        QVERIFY(!second.start());
    }
    QTRY_VERIFY(!first.fmVnos()->isMinimized());
    first.shutdown();
    Tarmelo next({testserver::settingsPath(), &secondBox, {}});
    QVERIFY(next.start());
    QCOMPARE(secondBox.shown, QStringList(2, alreadyOpen));
    next.shutdown();
}

void TestStartup::lockFreedWhenTheHolderDies()
{
    // The program itself, with the test server in the user's own connection settings.
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath("tarmelo");
    QVERIFY(QDir().mkpath(folder));
    testserver::writeSettings(folder);
    QProcess program;
    struct Tidy {
        QString folder;
        QProcess* program;
        ~Tidy()
        {
            program->kill();
            program->waitForFinished();
            QDir(folder).removeRecursively();
        }
    } tidy{folder, &program};
    QFile::remove(prefsPath());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QCoreApplication::applicationDirPath() + "/../tarmelo", {});
    QVERIFY(program.waitForStarted());
    // Its window is up once it has written the year it shows.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(prefsPath()), 60000);
    QCOMPARE(program.state(), QProcess::Running);

    RecordingReporter box;
    {
        Tarmelo second({testserver::settingsPath(), &box, {}});
        QVERIFY(!second.start());
        QCOMPARE(box.shown, QStringList{alreadyOpen});
    }

    // A crash leaves no lock behind: the kernel frees it with the process.
    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished());
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    Tarmelo next({testserver::settingsPath(), &box, {}});
    QVERIFY(next.start());
    QCOMPARE(box.shown.size(), 1);
    QVERIFY(next.fmVnos()->isVisible());
    next.shutdown();
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
