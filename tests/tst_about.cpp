/*
 * Checks the about window in three ways: its fixed texts and geometry, its modal showing over a
 * main window, and the weight its heading is drawn with. Each test builds its own TfmVnosAbout and
 * looks child widgets up by object name, so those names are part of what is tested. The modal test
 * acts from timers that fire while showOver() is still running, and the bold test compares drawn
 * pixels through inkOf() instead of trusting font properties.
 */
#include "ui/fonts.h"
#include "ui/frmVnosAbout.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void textsAndLayout();
    void modalCentredThenKeepsPlace();
    void headerDrawnBold();
};

namespace {

// How many of a widget's pixels its text covers, as drawn: those nearer the text's colour than
// the background's.
int inkOf(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    const int text = qGray(widget->palette().color(widget->foregroundRole()).rgb());
    // The pixel at (1, 1) stands for the background, so the text must not reach that corner.
    const int background = qGray(image.pixel(1, 1));
    // A pixel counts only when strictly nearer to the text: with black text (0) on white (255),
    // grey 127 counts (127 < 128) and grey 128 does not.
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qAbs(qGray(image.pixel(x, y)) - text) < qAbs(qGray(image.pixel(x, y)) - background);
    return ink;
}

} // namespace

void TestAbout::textsAndLayout()
{
    TfmVnosAbout about;
    QCOMPARE(about.windowTitle(), "O programu");
    QCOMPARE(about.size(), QSize(662, 420));
    QCOMPARE(about.minimumSize(), about.maximumSize()); // not resizable
    auto* memo = about.findChild<QPlainTextEdit*>("memoHistory");
    QVERIFY(memo);
    QVERIFY(memo->isReadOnly());
    QVERIFY(!memo->isEnabled());
    QCOMPARE(memo->toPlainText().split(u'\n'),
             (QStringList{"Verzija 2.03 - 20. januar 2018", " Prenos na nov strežnik", "",
                          "Verzija 2.02 - 23. julij 2014",
                          "  Podatki o doseženem rezultatu: nekaj podatkov se ni pokazalo", "",
                          "Verzija 2.01 - 15. april 2013",
                          "  Popravljena omejitev pri vnosu rezultata ( 1 .. 1440 )"}));
    QCOMPARE(about.findChild<QLabel*>("hdrNaziv")->text(), "Tarmelo");
    QCOMPARE(about.findChild<QLabel*>("lblVerzija")->text(), "Verzija 2.02");
    QCOMPARE(about.findChild<QLabel*>("lblDatum")->text(), "23. julij 2014");
    auto* close = about.findChild<QPushButton*>("btnPregClose");
    QCOMPARE(close->text(), "Zapri");
    QCOMPARE(close->geometry(), QRect(44, 344, 91, 32));
    QCOMPARE(close->parentWidget()->width(), 180);
}

void TestAbout::modalCentredThenKeepsPlace()
{
    QMainWindow main;
    main.setGeometry(100, 80, 792, 591);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    TfmVnosAbout about(&main);
    about.hide();

    QPoint shownAt;
    bool wasModal = false;
    // Queued before showOver(), which blocks while the window is open; without this click nothing
    // would close it and the test would hang.
    QTimer::singleShot(0, [&] {
        wasModal = QApplication::activeModalWidget() == &about;
        shownAt = about.frameGeometry().center();
        about.move(about.pos() + QPoint(30, 20)); // the user moves it
        QTest::mouseClick(about.findChild<QPushButton*>("btnPregClose"), Qt::LeftButton);
    });
    about.showOver(&main);
    QVERIFY(wasModal);
    // Allows for rounding of the centre: one pixel off in both directions passes, two in one and
    // one in the other fails.
    QVERIFY((shownAt - main.frameGeometry().center()).manhattanLength() <= 2);
    QVERIFY(about.isHidden());
    const QPoint moved = about.pos();

    // Again: where it was left; the close box works like "Zapri".
    QPoint again;
    QTimer::singleShot(0, [&] {
        again = about.pos();
        about.close();
    });
    about.showOver(&main);
    QCOMPARE(again, moved);
    QVERIFY(about.isHidden());
}

void TestAbout::headerDrawnBold()
{
    // Drawn with the fonts the program loads, the header is heavier than its text in the
    // regular weight; a bold font that only the widget carries is not enough.
    loadTahoma();
    QMainWindow main;
    TfmVnosAbout about(&main);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* header = about.findChild<QLabel*>("hdrNaziv");
    QLabel regular(header->text(), header->parentWidget());
    regular.setAlignment(header->alignment());
    regular.setGeometry(header->geometry());
    // The weight comes last, so it wins over a weight set in the header's own declarations.
    regular.setStyleSheet(header->styleSheet() + QStringLiteral(" font-weight: normal;"));
    regular.setFont(uiFont(16));
    regular.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(regular.font().bold(), false);
    const int bold = inkOf(header), plain = inkOf(&regular);
    // At least a fifth more ink, in whole numbers: 1000 plain pixels call for 1200 bold ones.
    QVERIFY2(bold * 10 >= plain * 12, qPrintable(QStringLiteral("%1 pixels of ink, %2 in the regular weight").arg(bold).arg(plain)));
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
