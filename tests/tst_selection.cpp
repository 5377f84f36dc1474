// The masked edits on an X11 display: a middle click pastes the selection, filtered as typed.
#include "platform/widgets/maskededit.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

// Each data row gives one text to three edits, by middle click, by typing and by Ctrl+V, and all
// three must end up with the same kept text.
class TestSelection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void middleClickPastesAsTyped_data();
    void middleClickPastesAsTyped();
};

void TestSelection::initTestCase()
{
    // A skip in initTestCase skips all the tests of the class, so without a selection nothing here
    // fails.
    if (!QGuiApplication::clipboard()->supportsSelection())
        QSKIP("this window system has no selection");
}

void TestSelection::middleClickPastesAsTyped_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("allowPrefix");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");

    const QString card = "[0-1][0-9][0-9][0-9][0-9][0-9][0-9][0-9]";
    const QString score = widgets::wholeNumberMask(2160);
    QTest::newRow("a card code") << card << true << "03800007" << "03800007";
    QTest::newRow("a card code among blanks and a dash") << card << true << " 038-00007 " << "03800007";
    QTest::newRow("a card code too long") << card << true << "0380000712" << "03800007";
    QTest::newRow("a card code's beginning") << card << true << "038" << "038";
    // The 2 does not fit [0-1] and the x is no digit, so nothing is kept; this is the row that
    // expects no validation.
    QTest::newRow("no first digit a card code has") << card << true << "2x" << "";
    QTest::newRow("a score") << score << false << "612" << "612";
    // Characters are dropped singly: 217 is within 2160, but the last 0 would make 2170.
    QTest::newRow("a score above the highest") << score << false << "2170" << "217";
    QTest::newRow("a score after letters") << score << false << "ab1440" << "1440";
}

void TestSelection::middleClickPastesAsTyped()
{
    QFETCH(QString, mask);
    QFETCH(bool, allowPrefix);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);

    QWidget form;
    auto* clicked = new widgets::MaskedEdit(&form);
    auto* typed = new widgets::MaskedEdit(&form);
    auto* control = new widgets::MaskedEdit(&form);
    for (widgets::MaskedEdit* edit : {clicked, typed, control}) {
        edit->setMask(mask, allowPrefix);
        edit->resize(120, 24);
    }
    typed->move(0, 30);
    control->move(0, 60);
    form.resize(200, 100);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The same text typed, and pasted with Ctrl+V.
    typed->setFocus();
    QTest::keyClicks(typed, pasted);
    QGuiApplication::clipboard()->setText(pasted, QClipboard::Clipboard);
    control->setFocus();
    QTest::keyClick(control, Qt::Key_V, Qt::ControlModifier);

    QGuiApplication::clipboard()->setText(pasted, QClipboard::Selection);
    // The selection passes through the window system, so the test waits until it reads back; an
    // earlier click could paste something else.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), pasted);
    int validated = 0;
    clicked->setOnValidate([&] { ++validated; });
    QTest::mouseClick(clicked, Qt::MiddleButton, {}, clicked->rect().center());
    QCOMPARE(clicked->text(), kept);
    QCOMPARE(typed->text(), kept);
    QCOMPARE(control->text(), kept);
    // A change like the user's own: leaving the box validates it, once the window has the keyboard.
    form.activateWindow();
    clicked->setFocus();
    // Validation comes from losing the focus, so the focus must have arrived here before it moves
    // to another edit.
    QTRY_VERIFY(clicked->hasFocus());
    typed->setFocus();
    QTRY_VERIFY(typed->hasFocus());
    // "2x" leaves the box empty and unchanged, hence 0; a row that keeps text expects exactly one
    // call.
    QCOMPARE(validated, kept.isEmpty() ? 0 : 1);
    QCOMPARE(clicked->value(), kept);
}

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
