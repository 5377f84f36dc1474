/*
 * Checks that the native title of a window is exactly what setWindowTitle() was given, an empty
 * one included. initTestCase() applies keepExactWindowTitles() to the application once, before a
 * window exists. Each row then shows a widget or a dialog and reads its title back through the
 * Windows API, first as shown and again after every later change.
 */
#include "platform/widgets/windowtitles.h"

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <windows.h>

#include <memory>

namespace {

// The title as Windows shows it: what the taskbar and Alt+Tab read.
QString nativeTitle(const QWidget& window)
{
    const HWND h = reinterpret_cast<HWND>(window.winId());
    // The length leaves out the NUL that GetWindowTextW writes, hence one more. "Tarmelo" needs a
    // buffer of 8, and the resize to the returned count brings it back to 7.
    std::wstring text(size_t(GetWindowTextLengthW(h)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(h, text.data(), int(text.size()))));
    return QString::fromStdWString(text);
}

} // namespace

class TestWinWindowTitles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void titles_data();
    void titles();
};

void TestWinWindowTitles::initTestCase()
{
    widgets::keepExactWindowTitles(*qApp);
}

void TestWinWindowTitles::titles_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("shownWith"); // the title when the window is first shown
    QTest::addColumn<QStringList>("then");  // the titles set afterwards, in order

    QTest::newRow("a title") << false << QStringLiteral("Tarmelo") << QStringList{QStringLiteral("14.5.2011: Vrhnika")};
    QTest::newRow("empty after a title") << false << QStringLiteral("Tarmelo")
                                         << QStringList{QStringLiteral("14.5.2011: Vrhnika"), QString()};
    // With no later titles the loop in titles() does not run, so only the title at first showing
    // is checked.
    QTest::newRow("empty from the start") << false << QString() << QStringList();
    QTest::newRow("Slovenian letters") << false << QStringLiteral("Tarmelo")
                                       << QStringList{QStringLiteral("3.6.2011: Škofja Loka, Črnuče, Žalec (čšž)")};
    QTest::newRow("a dialog, empty") << true << QStringLiteral("Remote Login") << QStringList{QString()};
}

void TestWinWindowTitles::titles()
{
    QFETCH(bool, dialog);
    QFETCH(QString, shownWith);
    QFETCH(QStringList, then);

    const std::unique_ptr<QWidget> window = dialog ? std::make_unique<QDialog>() : std::make_unique<QWidget>();
    window->resize(300, 200);
    window->setWindowTitle(shownWith);
    window->show();
    // The window has to be on screen before its title is first read.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(nativeTitle(*window), shownWith);
    for (const QString& title : then) {
        window->setWindowTitle(title);
        QCOMPARE(nativeTitle(*window), title);
    }
}

QTEST_MAIN(TestWinWindowTitles)
#include "tst_win_windowtitles.moc"
