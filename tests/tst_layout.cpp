// What the window and the start-up boxes look like on screen: where the window opens, columns the
// user narrows, the buttons' glyphs, and boxes that open while the splash screen is up.
#include "platform/widgets/errorbox.h"
#include "platform/widgets/logindialog.h"
#include "shell/sscVnos.h"
#include "tests/support/windowrun.h"

#include <QApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

// Runs show, which opens a modal box, and hands the box to check before it is closed.
void whileModal(const std::function<void()>& show, const std::function<void(QWidget*)>& check)
{
    QTimer poll;
    bool seen = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible())
            return;
        poll.stop();
        seen = true;
        check(box);
        box->close();
    });
    poll.start(5);
    QTimer::singleShot(5000, [&] { poll.stop(); }); // a box that never came
    show();
    QVERIFY(seen);
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowCentredOnScreen();
    void dateColumnKeepsMinimumWhenDragged_data();
    void dateColumnKeepsMinimumWhenDragged();
    void buttonGlyphsAtFullSize();
    void boxOverSplash_data();
    void boxOverSplash();
};

void TestLayout::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

void TestLayout::windowCentredOnScreen()
{
    Run run;
    const QRect screen = run.fm->screen()->availableGeometry();
    QVERIFY2(screen.contains(run.fm->frameGeometry()), "the whole window is on the screen");
    // Within the width of the window's frame, which the window system adds as it shows it.
    const QMargins frame = run.fm->windowHandle()->frameMargins();
    const QPoint off = run.fm->frameGeometry().center() - screen.center();
    QVERIFY2(qAbs(off.x()) <= qMax(1, frame.left()) && qAbs(off.y()) <= qMax(1, frame.top()),
             qPrintable(QStringLiteral("%1, %2 from the centre").arg(off.x()).arg(off.y())));
}

void TestLayout::dateColumnKeepsMinimumWhenDragged_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("minimum");
    QTest::newRow("calendar") << "grdKoledar" << 92;
    QTest::newRow("unconfirmed reports") << "grdRezultati" << 72;
}

void TestLayout::dateColumnKeepsMinimumWhenDragged()
{
    QFETCH(QString, list);
    QFETCH(int, minimum);
    Run run;
    auto* view = run.find<QTableView>(list.toLatin1().constData());
    QHeaderView* header = view->horizontalHeader();
    const int date = header->logicalIndex(0);
    QCOMPARE(view->model()->headerData(date, Qt::Horizontal).toString(), "Datum");
    // Drags the Datum column's right border by dx with the mouse.
    const auto drag = [&](int dx) {
        const int y = header->height() / 2;
        const QPoint border(header->sectionViewportPosition(date) + header->sectionSize(date) - 1, y);
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, border);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(header->viewport(), border + QPoint(dx * step / 4, 0));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, border + QPoint(dx, 0));
    };
    const int before = header->sectionSize(date);
    QVERIFY(before >= minimum);
    drag(30); // the drag itself works
    QCOMPARE(header->sectionSize(date), before + 30);
    drag(-(before + 30)); // far past the minimum
    QVERIFY2(header->sectionSize(date) >= minimum, qPrintable(QString::number(header->sectionSize(date))));
    QVERIFY(header->sectionSize(date) < before + 30);
    // A whole date still fits.
    const QString day = view->model()->rowCount() ? view->model()->index(0, date).data().toString() : "00. 00. 0000";
    QVERIFY(header->sectionSize(date) >= view->fontMetrics().horizontalAdvance(day));
}

void TestLayout::buttonGlyphsAtFullSize()
{
    Run run;
    for (const char* name : {"btnInfo", "btnZapisi"}) {
        auto* button = run.find<QPushButton>(name);
        QCOMPARE(button->iconSize(), QSize(24, 24));
        QCOMPARE(button->icon().actualSize(QSize(24, 24)), QSize(24, 24));
    }
}

void TestLayout::boxOverSplash_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("splashOnTop"); // the splash stays on top of other windows

    QTest::newRow("error box") << "error" << false;
    QTest::newRow("error box, splash on top") << "error" << true;
    QTest::newRow("login dialog") << "login" << false;
    QTest::newRow("login dialog, splash on top") << "login" << true;
}

void TestLayout::boxOverSplash()
{
    QFETCH(QString, box);
    QFETCH(bool, splashOnTop);
    TssVnos splash;
    splash.setWindowFlag(Qt::WindowStaysOnTopHint, splashOnTop);
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    const auto check = [&](QWidget* shown) {
        // A window of the splash's: a window manager keeps it above the splash.
        QCOMPARE(shown->parentWidget(), &splash);
        QVERIFY(shown->windowHandle());
        QCOMPARE(shown->windowHandle()->transientParent(), splash.windowHandle());
        QCOMPARE(shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint), splashOnTop);
    };
    if (box == "error") {
        widgets::MessageBoxReporter reporter("Tarmelo");
        whileModal([&] { reporter.showError("A connection to the database server could not be made."); }, check);
    } else {
        db::LoginCredentials credentials;
        whileModal([&] { QVERIFY(!widgets::LoginDialog::ask(credentials)); }, check);
    }
    // With the splash gone, the box goes over the window the user works in.
    splash.hide();
    QWidget main;
    main.show();
    QApplication::setActiveWindow(&main);
    QVERIFY(QTest::qWaitForWindowActive(&main));
    widgets::MessageBoxReporter reporter("Tarmelo");
    whileModal([&] { reporter.showError("x"); }, [&](QWidget* shown) { QCOMPARE(shown->parentWidget(), &main); });
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
