// The main window, offscreen, against the test server: where the user left off, the calendar
// and the archer. Each test builds its own window on its own preferences file.
#include "tests/support/windowrun.h"
#include "data/dtmVnos.h"
#include "platform/persist/inifile.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/yearspinbox.h"
#include "tests/support/recordingreporter.h"
#include "tests/support/testserver.h"
#include "ui/frmVnos.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The shown columns in their order on screen, as "caption|width".
QStringList shownColumns(const QTableView* view)
{
    const QHeaderView* header = view->horizontalHeader();
    QStringList shown;
    for (int v = 0; v < header->count(); ++v) {
        const int c = header->logicalIndex(v);
        if (!header->isSectionHidden(c))
            shown << view->model()->headerData(c, Qt::Horizontal).toString() + u'|' +
                         QString::number(header->sectionSize(c));
    }
    return shown;
}

QStringList captions(const QStringList& columns)
{
    QStringList out;
    for (const QString& c : columns)
        out << c.section(u'|', 0, 0);
    return out;
}

// A run of the window that notes the year each calendar query was sent with.
struct CalendarWatch : WindowDriver {
    RecordingReporter box;
    QStringList years;
    CalendarWatch()
    {
        start(testserver::settingsPath(), box, [this](TdmVnos& dm) {
            dm.DBISAMSession.addStatementObserver([this](const QString& sql, const std::vector<db::ParamValue>& params) {
                if (sql.contains("FROM lb01kolSel") && !params.empty())
                    years << (params[0].isNull ? QStringLiteral("<null>") : QString::fromUtf8(params[0].text));
            });
        });
        if (!activate())
            qWarning("the window did not become active");
    }
    ~CalendarWatch() { stop(); }
};

// Once its time is up, opens the FIFO for writing again and again, so that a reader stuck in
// opening it goes on: a start that would hang fails the test instead of stopping the run.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& fifo) : path_(QFile::encodeName(fifo)), thread_([this] { run(); }) {}
    ~FifoWatchdog()
    {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool fired() const { return fired_; }

private:
    void run()
    {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, 20s, [this] { return done_; }))
            return;
        fired_ = true;
        while (!wake_.wait_for(lock, 50ms, [this] { return done_; }))
            if (const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close(fd);
    }

    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};

} // namespace


class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void firstStart();
    void restartComesBackWhereLeft();
    void competitorChoicesRestored_data();
    void competitorChoicesRestored();
    void savedDisciplineGoneSelectsLast();
    void yearTypedDigitByDigit();
    void yearOutOfRangeClampedOnLeaving();
    void disciplineChangeKeepsYear();
    void calendarSortedAndFocused();
    void columnsKeptThroughRefreshes_data();
    void columnsKeptThroughRefreshes();
    void cardCodeLookups_data();
    void cardCodeLookups();
    void lookupFailingWithServerError();
    void clubLookupFailingWithServerError();
    void categoriesNarrowedToSex();
    void failedPreferencesWriteGoesOn();
    void damagedPreferencesFile_data();
    void damagedPreferencesFile();
    void preferencesNotAFile_data();
    void preferencesNotAFile();
    void rememberedYearNotAYear_data();
    void rememberedYearNotAYear();
    void splitterCollapsesCalendar();
};

void TestMainWindow::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

void TestMainWindow::init()
{
    QDir(QFileInfo(prefsPath()).absolutePath()).removeRecursively();
}

void TestMainWindow::firstStart()
{
    QVERIFY(!QFile::exists(prefsPath()));
    Run run;
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.year()->yearText(), "2012");
    QCOMPARE(run.discipline()->shownText(), "Tarčno lokostrelstvo");
    QCOMPARE(run.dm->qryKoledar.recordCount(), 10);
    QCOMPARE(run.calendar()->model()->rowCount(), 10);
    QCOMPARE(run.card()->text(), QString());
    QCOMPARE(run.find<widgets::LookupComboBox>("lcbKategorija")->shownText(), "Člani");
    QCOMPARE(run.find<widgets::LookupComboBox>("lcbSlog")->shownText(), "Ukrivljeni lok");
    QCOMPARE(run.fm->windowTitle(), run.expectedCaption());
    QVERIFY(run.find<QGroupBox>("gbVnos")->isEnabled());
    QCOMPARE(run.find<QGroupBox>("gbVnosi")->title(),
             "Nepotrjeni rezultati v letu 2012 za  v disciplini Tarčno lokostrelstvo");
    // The folder was made for the new user, and the choices remembered.
    QCOMPARE(pref("Leto"), "2012");
    QCOMPARE(pref("Panoga"), "T");
    QCOMPARE(run.fm->size(), QSize(792, 591));
}

void TestMainWindow::restartComesBackWhereLeft()
{
    {
        Run run;
        run.typeYear("2016");
        // Choose the second discipline with the keyboard.
        run.discipline()->setFocus();
        QTest::keyClick(run.discipline(), Qt::Key_Down);
        QCOMPARE(run.discipline()->shownText(), "Dvoransko");
        QCOMPARE(run.box.shown, QStringList{});
    }
    QCOMPARE(pref("Leto"), "2016");
    QCOMPARE(pref("Panoga"), "D");
    Run again;
    QCOMPARE(again.year()->yearText(), "2016");
    QCOMPARE(again.discipline()->shownText(), "Dvoransko");
    QCOMPARE(again.dm->qryKoledar.recordCount(), 6);
    QCOMPARE(again.fm->SelectedDiscipline, "D");
}

void TestMainWindow::competitorChoicesRestored_data()
{
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("sex");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("club");
    QTest::addColumn<QString>("categoryShown");
    QTest::addColumn<QString>("styleShown");

    QTest::newRow("man") << "00100001" << "M" << "V" << "C" << "Novak Luka" << "LK Ljubljana" << "Veterani"
                         << "Sestavljeni lok";
    QTest::newRow("woman: her sex's categories") << "03800007" << "Ž" << "K" << "TL" << "Žnidaršič Špela"
                                                 << "LK Izola" << "Kadetinje" << "Tradicionalni lok";
    QTest::newRow("codes that no longer exist") << "00100001" << "M" << "X" << "ZZ" << "Novak Luka" << "LK Ljubljana"
                                                << "Člani" << "Ukrivljeni lok";
    QTest::newRow("unknown archer") << "00177777" << "M" << "C" << "A" << "" << "LK Ljubljana" << "Člani"
                                    << "Ukrivljeni lok";
}

void TestMainWindow::competitorChoicesRestored()
{
    QFETCH(QString, card);
    QFETCH(QString, sex);
    QFETCH(QString, category);
    QFETCH(QString, style);
    QFETCH(QString, name);
    QFETCH(QString, club);
    QFETCH(QString, categoryShown);
    QFETCH(QString, styleShown);
    writePrefs({{"Leto", "2012"}, {"Panoga", "T"}, {"Tekmovalec", card}, {"Spol", sex}, {"Kategorija", category},
                {"Slog", style}});
    Run run;
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.card()->text(), card);
    QCOMPARE(run.label("lblDBPriimekIme"), name);
    QCOMPARE(run.label("lblDBKlub"), club);
    QCOMPARE(run.find<widgets::LookupComboBox>("lcbKategorija")->shownText(), categoryShown);
    QCOMPARE(run.dm->tblKat.fieldText("KatNaz"), categoryShown); // what a save would store
    QCOMPARE(run.find<widgets::LookupComboBox>("lcbSlog")->shownText(), styleShown);
    QVERIFY(!run.card()->hasFocus() || name.isEmpty()); // no validation, no focus move
}

void TestMainWindow::savedDisciplineGoneSelectsLast()
{
    writePrefs({{"Leto", "2012"}, {"Panoga", "Q"}});
    Run run;
    auto& panoge = run.dm->qryPanoge;
    const QString last = panoge.value(panoge.recordCount() - 1, panoge.fieldIndex("LpaNaz")).toString();
    QCOMPARE(run.discipline()->shownText(), last);
    QCOMPARE(pref("Panoga"), panoge.value(panoge.recordCount() - 1, panoge.fieldIndex("LpaSif")).toString());
}

void TestMainWindow::yearTypedDigitByDigit()
{
    Run run;
    run.year()->setFocus();
    run.year()->selectAll();
    QTest::keyClick(run.year(), Qt::Key_Backspace);
    QCOMPARE(run.fm->SelectedYear, QString());
    QCOMPARE(pref("Leto"), QString());
    QString typed;
    for (const QChar digit : QStringLiteral("2014")) {
        QTest::keyClick(run.year(), digit.toLatin1());
        typed += digit;
        // The whole handling ran for this text: remembered, calendar and list re-read.
        QCOMPARE(run.fm->SelectedYear, typed);
        QCOMPARE(pref("Leto"), typed);
        const bool year = typed.size() == 4;
        QCOMPARE(run.dm->qryKoledar.recordCount(), year ? 10 : 0);
        QCOMPARE(run.find<QGroupBox>("gbVnos")->isEnabled(), year);
        QCOMPARE(run.fm->windowTitle(), year ? run.expectedCaption() : QString());
        QVERIFY(run.find<QGroupBox>("gbVnosi")->title().startsWith("Nepotrjeni rezultati v letu " + typed + " za"));
    }
    // A year without competitions: empty caption, disabled panel.
    run.typeYear("2013");
    QCOMPARE(run.dm->qryKoledar.recordCount(), 0);
    QCOMPARE(run.fm->windowTitle(), QString());
    QVERIFY(!run.find<QGroupBox>("gbVnos")->isEnabled());
    QCOMPARE(run.box.shown, QStringList{});
}

void TestMainWindow::yearOutOfRangeClampedOnLeaving()
{
    Run run;
    run.typeYear("1999");
    QCOMPARE(run.fm->SelectedYear, "1999");
    run.discipline()->setFocus();
    QTRY_COMPARE(run.year()->yearText(), "2000");
    QCOMPARE(run.fm->SelectedYear, "2000");
    QCOMPARE(pref("Leto"), "2000");
}

void TestMainWindow::disciplineChangeKeepsYear()
{
    Run run;
    run.typeYear("2014");
    run.discipline()->setFocus();
    QTest::keyClick(run.discipline(), Qt::Key_Down); // Dvoransko
    QCOMPARE(run.fm->SelectedYear, "2014");
    QCOMPARE(run.fm->SelectedDiscipline, "D");
    QCOMPARE(run.dm->qryKoledar.recordCount(), 6);
    // And a year change keeps the discipline.
    run.typeYear("2012");
    QCOMPARE(run.fm->SelectedDiscipline, "D");
    QCOMPARE(run.dm->qryKoledar.recordCount(), 6);
    QCOMPARE(pref("Panoga"), "D");
}

void TestMainWindow::calendarSortedAndFocused()
{
    Run run;
    QTableView* view = run.calendar();
    const int dateColumn = 0;
    // Shown by first day, ascending; the current row is the list's top row.
    QDate previous;
    for (int r = 0; r < view->model()->rowCount(); ++r) {
        const QDate day = view->model()->index(r, dateColumn).data(Qt::EditRole).toDate();
        QVERIFY(!previous.isValid() || previous <= day);
        previous = day;
    }
    QCOMPARE(run.dm->qryKoledar.currentRow(), 0);
    QCOMPARE(view->currentIndex().row(), 0);
    const int placeColumn = run.dm->qryKoledar.fieldIndex("KOLKRA");
    QCOMPARE(run.fm->windowTitle(), view->model()->index(0, dateColumn).data().toString() + ": " +
                                        view->model()->index(0, placeColumn).data().toString());
    QCOMPARE(run.label("lblDBKraj"), view->model()->index(0, placeColumn).data().toString());

    // Moving the focus in the list moves the current row, the caption and the panel's labels.
    view->setFocus();
    const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 1);
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    const int row = run.dm->qryKoledar.currentRow();
    QCOMPARE(view->currentIndex().row(), last.row());
    QCOMPARE(run.dm->qryKoledar.fieldDate("KOLDOD"), previous);
    QCOMPARE(run.fm->windowTitle(),
             QLocale().toString(previous, QLocale::ShortFormat) + ": " + run.dm->qryKoledar.fieldText("KOLKRA"));
    QCOMPARE(run.label("lblDBTekmovanje"), run.dm->qryKoledar.fieldText("KOLNAZ"));
    QCOMPARE(run.label("lblDBKraj"), run.dm->qryKoledar.fieldText("KOLKRA"));
    QTest::keyClick(view, Qt::Key_Up);
    QVERIFY(run.dm->qryKoledar.currentRow() != row);
    QCOMPARE(run.fm->windowTitle(), run.expectedCaption());

    // A competition whose type has no row shows no type.
    for (int r = 0; r < run.dm->qryKoledar.recordCount(); ++r) {
        run.dm->qryKoledar.setCurrentRow(r);
        if (run.dm->qryKoledar.fieldText("KOLTIP") == "XX")
            QCOMPARE(run.label("lblDBTipTekme"), QString());
    }
}

void TestMainWindow::columnsKeptThroughRefreshes_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("year change") << "year";
    QTest::newRow("discipline change") << "discipline";
    QTest::newRow("card code") << "card";
}

// Each refresh closes and reopens the calendar and the list: their columns, order and widths
// must come through as laid out at start.
void TestMainWindow::columnsKeptThroughRefreshes()
{
    QFETCH(QString, action);
    writePrefs({{"Leto", "2012"}, {"Panoga", "T"}, {"Tekmovalec", "00100001"}});
    Run run;
    auto* list = run.find<QTableView>("grdRezultati");
    const QStringList calendarBefore = shownColumns(run.calendar()), listBefore = shownColumns(list);
    QCOMPARE(captions(calendarBefore), QStringList({"Datum", "Kraj", "Naziv tekmovanja"}));
    QCOMPARE(captions(listBefore),
             QStringList({"Datum", "Kraj", "Tekmovanje", "Kategorija", "Slog", "Rez", "Uvr", ""}));

    if (action == "year") {
        run.year()->setFocus();
        QTest::keyClick(run.year(), Qt::Key_PageUp);
        QVERIFY(run.fm->SelectedYear != "2012");
    } else if (action == "discipline") {
        run.discipline()->setFocus();
        QTest::keyClick(run.discipline(), Qt::Key_Down);
        QCOMPARE(run.fm->SelectedDiscipline, "D");
    } else {
        run.enterCard("03800007");
        QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
    }
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(shownColumns(run.calendar()), calendarBefore);
    QCOMPARE(shownColumns(list), listBefore);
}

void TestMainWindow::cardCodeLookups_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("club");
    QTest::addColumn<bool>("focusBack");

    QTest::newRow("found") << "03800007" << "Žnidaršič Špela" << "LK Izola" << false;
    QTest::newRow("unknown: the club label stays") << "00177777" << "" << "LK Ljubljana" << true;
    QTest::newRow("foreign member") << "00109999" << "" << "LK Ljubljana" << true;
    QTest::newRow("duplicate member row") << "00300001" << "" << "LK Ljubljana" << true;
    QTest::newRow("club row missing") << "19900001" << "Zupan Jernej" << "" << true;
    QTest::newRow("partial code") << "001" << "" << "LK Ljubljana" << true;
}

void TestMainWindow::cardCodeLookups()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, club);
    QFETCH(bool, focusBack);
    writePrefs({{"Tekmovalec", "00100001"}});
    Run run;
    QCOMPARE(run.label("lblDBKlub"), "LK Ljubljana");
    run.enterCard(code);
    QCOMPARE(run.label("lblDBPriimekIme"), name);
    QCOMPARE(run.label("lblDBKlub"), club);
    if (focusBack)
        QTRY_VERIFY(run.card()->hasFocus());
    else
        QTRY_VERIFY(run.find<widgets::LookupComboBox>("lcbKategorija")->hasFocus());
    QCOMPARE(run.box.shown, QStringList{});
    if (!focusBack) // the list is this archer's
        QVERIFY(run.find<QGroupBox>("gbVnosi")->title().contains(" za Žnidaršič Špela v disciplini"));
}

void TestMainWindow::lookupFailingWithServerError()
{
    writePrefs({{"Tekmovalec", "00100001"}});
    Run run;
    QCOMPARE(run.label("lblDBPriimekIme"), "Novak Luka");
    testserver::stopServer();
    run.enterCard("03800007");
    testserver::startServer();
    QCOMPARE(run.box.shown.size(), 1);
    QVERIFY2(run.box.shown[0].startsWith("A connection to the database server"), qPrintable(run.box.shown[0]));
    // Not the previous archer's name under the new code.
    QCOMPARE(run.label("lblDBPriimekIme"), QString());
}

void TestMainWindow::clubLookupFailingWithServerError()
{
    writePrefs({{"Tekmovalec", "00100001"}});
    Run run;
    QCOMPARE(run.label("lblDBKlub"), "LK Ljubljana");
    // The member is found; reading the club is refused by the server.
    testserver::adminValue("REVOKE SELECT ON lz03klu FROM archery_client");
    const auto restore = qScopeGuard([] { testserver::adminValue("GRANT SELECT ON lz03klu TO archery_client"); });
    run.enterCard("03800007");
    QCOMPARE(run.box.shown.size(), 1);
    QVERIFY2(run.box.shown[0].contains("lz03klu"), qPrintable(run.box.shown[0]));
    QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
    // Not the previous archer's club beside the new name: a save would store the two together.
    QCOMPARE(run.label("lblDBKlub"), QString());
}

void TestMainWindow::categoriesNarrowedToSex()
{
    Run run; // no archer yet: the list is empty once the box is entered
    auto* category = run.find<widgets::LookupComboBox>("lcbKategorija");
    QCOMPARE(run.dm->tblKat.filter(), "KatSpo='M'");
    category->setFocus();
    QTRY_VERIFY(category->hasFocus());
    QCOMPARE(run.dm->tblKat.recordCount(), 0);
    QCOMPARE(category->count(), 0);

    run.enterCard("03800007");
    QTRY_VERIFY(category->hasFocus()); // the lookup passed, the focus moved on: entered again
    QCOMPARE(run.dm->tblKat.filter(), "KatSpo='Ž'");
    QCOMPARE(category->count(), 5);
    QCOMPARE(run.dm->tblKat.fieldText("KatNaz"), "Članice");
    QCOMPARE(category->shownText(), "Članice");
    // A choice, then entering again: the list is narrowed anew, and the entry shown stays the
    // current one, which is what a save stores.
    QTest::keyClick(category, Qt::Key_Down);
    QCOMPARE(category->shownText(), "Deklice");
    QCOMPARE(run.dm->tblKat.fieldText("KatNaz"), "Deklice");
    run.card()->setFocus();
    category->setFocus();
    QTRY_VERIFY(category->hasFocus());
    QCOMPARE(category->count(), 5);
    QCOMPARE(category->shownText(), "Deklice");
    QCOMPARE(run.dm->tblKat.fieldText("KatNaz"), "Deklice");
}

void TestMainWindow::failedPreferencesWriteGoesOn()
{
    // The folder's place is taken by a regular file, so no write can succeed (root writes anywhere).
    const QString folder = QFileInfo(prefsPath()).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // Gone whatever happens: left behind, it would fail every later test that writes preferences.
    const auto unblock = qScopeGuard([&folder] { QFile::remove(folder); });
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Run run;
    const QString message = "Unable to write to " + QDir::toNativeSeparators(prefsPath()) + ".";
    QVERIFY(run.box.shown.contains(message));
    run.box.shown.clear();
    // The year changes all the same: the calendar follows the year shown.
    run.typeYear("2016");
    // One box for each of "2", "20", "201" and "2016", though Leto and Panoga both failed.
    QCOMPARE(run.box.shown, QStringList(4, message));
    QCOMPARE(run.dm->qryKoledar.recordCount(), 10);
    QVERIFY(run.find<QGroupBox>("gbVnosi")->title().contains("v letu 2016"));
}

void TestMainWindow::damagedPreferencesFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("year");       // shown at start
    QTest::addColumn<QString>("discipline");
    QTest::addColumn<QString>("card");

    const QByteArray keys = "[General]\nLeto=2014\nPanoga=D\nTekmovalec=03800007\n";
    QTest::newRow("binary bytes and NULs around the keys")
        << QByteArray("\x89PNG\r\n\x1a\n\xff\xfe\x01\n", 12) + keys + QByteArray("\x00\x00\x7f\xff", 4) << "2014"
        << "Dvoransko" << "03800007";
    QTest::newRow("binary only") << QByteArray(4096, '\0').replace(100, 3, "\xff\n\x01") << "2012"
                                 << "Tarčno lokostrelstvo" << "";
    QTest::newRow("a 12 kB line") << "[General]\n" + QByteArray(12 << 10, 'x') + "\n" + keys.mid(10) << "2014"
                                 << "Dvoransko" << "03800007";
    QTest::newRow("no final line end") << keys.chopped(1) << "2014" << "Dvoransko" << "03800007";
    QTest::newRow("NUL inside the card code") << QByteArray(keys).replace("0380", QByteArray("038\x00", 4)) << "2014"
                                              << "Dvoransko" << "038";
    QTest::newRow("a card code the mask cannot hold") << QByteArray(keys).replace("03800007", "038x") << "2014"
                                                      << "Dvoransko" << "";
}

void TestMainWindow::damagedPreferencesFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, year);
    QFETCH(QString, discipline);
    QFETCH(QString, card);
    QDir().mkpath(QFileInfo(prefsPath()).absolutePath());
    QFile file(prefsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    Run run;
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.year()->yearText(), year);
    QCOMPARE(run.discipline()->shownText(), discipline);
    QCOMPARE(run.card()->text(), card);
    run.typeYear("2016");
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.dm->qryKoledar.recordCount(), discipline == "Dvoransko" ? 6 : 10);
    QCOMPARE(pref("Leto"), "2016");
    // The rest of the file is left as it was.
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    const qsizetype leto = content.indexOf("Leto=2014");
    if (leto >= 0)
        QCOMPARE(after, QByteArray(content).replace(leto, 9, "Leto=2016"));
    else
        QVERIFY(after.startsWith(content));
}

void TestMainWindow::preferencesNotAFile_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("a link to a device") << "device";
}

void TestMainWindow::preferencesNotAFile()
{
    // Opening a FIFO to read waits for a writer for ever; a device is no file of ours either.
    // Neither is opened: the defaults are used, and each write says it cannot be made.
    QFETCH(QString, kind);
    QDir().mkpath(QFileInfo(prefsPath()).absolutePath());
    const QByteArray path = QFile::encodeName(prefsPath());
    // As root, a write that went through would replace the device itself: then a null device of
    // the test's own, never the system's.
    const QTemporaryDir devices;
    const QString device = ::geteuid() == 0 ? devices.filePath("null") : QStringLiteral("/dev/null");
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else {
        if (::geteuid() == 0)
            QCOMPARE(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        QVERIFY(QFile::link(device, prefsPath()));
    }
    const auto sameKind = [&] {
        struct stat st {};
        if (kind == "fifo")
            return ::lstat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
        return QFileInfo(prefsPath()).symLinkTarget() == device &&
               ::stat(QFile::encodeName(device).constData(), &st) == 0 && S_ISCHR(st.st_mode);
    };
    std::unique_ptr<CalendarWatch> run;
    {
        const FifoWatchdog watchdog(prefsPath());
        run = std::make_unique<CalendarWatch>();
        QVERIFY2(!watchdog.fired(), "the start waited on the preferences file");
    }
    QCOMPARE(run->year()->yearText(), "2012");
    QCOMPARE(run->discipline()->shownText(), "Tarčno lokostrelstvo");
    QCOMPARE(run->card()->text(), QString());
    QVERIFY(!run->years.isEmpty());
    QCOMPARE(run->years, QStringList(run->years.size(), "2012"));
    QVERIFY(!run->box.shown.isEmpty());
    QCOMPARE(run->box.shown, QStringList(run->box.shown.size(), "Unable to write to " + QDir::toNativeSeparators(prefsPath()) + "."));
    QVERIFY(sameKind());
    run.reset();
    QFile::remove(prefsPath());
}

void TestMainWindow::rememberedYearNotAYear_data()
{
    QTest::addColumn<QByteArray>("leto");  // as the file holds it
    QTest::addColumn<QString>("shown");    // in the year box, and what the calendar is asked for

    QTest::newRow("letters") << QByteArray("abc") << "2012";
    QTest::newRow("a letter inside") << QByteArray("20x1") << "2012";
    QTest::newRow("empty") << QByteArray("") << "2012";
    QTest::newRow("five digits") << QByteArray("99999") << "2012";
    QTest::newRow("a blank before, quoted") << QByteArray("\" 2012\"") << "2012";
    QTest::newRow("a sign") << QByteArray("+2013") << "2012";
    QTest::newRow("a leading zero") << QByteArray("02013") << "2012";
    QTest::newRow("other digits") << QByteArray("\xd9\xa2\xd9\xa0\xd9\xa1\xd9\xa3") << "2012";
    QTest::newRow("below the box's range") << QByteArray("1999") << "2012";
    QTest::newRow("above the box's range") << QByteArray("2101") << "2012";
    QTest::newRow("the lowest") << QByteArray("2000") << "2000";
    QTest::newRow("the highest") << QByteArray("2100") << "2100";
    QTest::newRow("the design value") << QByteArray("2011") << "2011";
}

void TestMainWindow::rememberedYearNotAYear()
{
    // What is not a year the box can show counts as missing: the box and the calendar agree.
    QFETCH(QByteArray, leto);
    QFETCH(QString, shown);
    QDir().mkpath(QFileInfo(prefsPath()).absolutePath());
    QFile file(prefsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[General]\nLeto=" + leto + "\nPanoga=T\n");
    file.close();
    CalendarWatch run;
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(run.year()->yearText(), shown);
    QVERIFY(!run.years.isEmpty());
    QCOMPARE(run.years, QStringList(run.years.size(), shown));
    QCOMPARE(run.fm->SelectedYear, shown);
    QCOMPARE(run.find<QGroupBox>("gbVnosi")->title(),
             "Nepotrjeni rezultati v letu " + shown + " za  v disciplini Tarčno lokostrelstvo");
}

void TestMainWindow::splitterCollapsesCalendar()
{
    // The splitter's button, clicked where it is on screen, hides the calendar and brings it back.
    Run run;
    auto* calendar = run.find<QGroupBox>("gbKoledar");
    auto* button = run.find<QToolButton>("btnCollapse");
    QCOMPARE(calendar->minimumWidth(), 300);
    // A click at a point of the window reaches whatever is shown there.
    const auto clickButtonWhereShown = [&] {
        QVERIFY(button->isVisible());
        const QPoint place = button->mapTo(run.fm.get(), button->rect().center());
        QVERIFY(run.fm->rect().contains(place));
        QWidget* there = run.fm->childAt(place);
        QCOMPARE(there, button);
        QTest::mouseClick(there, Qt::LeftButton, {}, there->mapFrom(run.fm.get(), place));
    };
    // Where Tab takes the keyboard, once round the window.
    const auto tabStops = [&] {
        QStringList stops;
        for (int i = 0; i < 14; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
                if (w == calendar)
                    stops << QApplication::focusWidget()->objectName();
        }
        return stops;
    };
    QVERIFY(calendar->isAncestorOf(QApplication::focusWidget())); // the window opens in the calendar

    clickButtonWhereShown();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(calendar->visibleRegion().isEmpty());
    QVERIFY(!calendar->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(tabStops(), QStringList{}); // out of sight, out of the keyboard's reach
    QTRY_VERIFY(run.find<QGroupBox>("gbVnos")->visibleRegion().boundingRect().width() > 600);

    clickButtonWhereShown(); // the handle and its button stayed
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!calendar->visibleRegion().isEmpty());
    QCOMPARE(calendar->width(), 426);
    QVERIFY(tabStops().contains("seLeto"));
    QCOMPARE(run.box.shown, QStringList{});
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
