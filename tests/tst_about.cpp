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
};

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
    QTimer::singleShot(0, [&] {
        wasModal = QApplication::activeModalWidget() == &about;
        shownAt = about.frameGeometry().center();
        about.move(about.pos() + QPoint(30, 20)); // the user moves it
        QTest::mouseClick(about.findChild<QPushButton*>("btnPregClose"), Qt::LeftButton);
    });
    about.showOver(&main);
    QVERIFY(wasModal);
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

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
