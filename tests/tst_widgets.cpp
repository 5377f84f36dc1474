// The data-aware controls, on datasets the tests fill themselves.
#include "data/cardcode.h"
#include "data/reportrules.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/yearspinbox.h"
#include "tests/support/memorydataset.h"
#include "tests/support/recordingreporter.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QDropEvent>
#include <QTest>
#include <QVBoxLayout>

#include "platform/widgets/datasetmodel.h"

namespace {

// The window's own masks.
const QString cardMask = CardCode::mask();
// The rows below are written for bounds of 2160 and 999, so a change to either report constant
// needs new rows here.
const QString scoreMask = widgets::wholeNumberMask(report::maxScore);
const QString placementMask = widgets::wholeNumberMask(report::maxPlacement);

// A window with a control under test and a second control to move the focus to.
struct Form {
    QWidget window;
    // The window is this line's parent and deletes it. As the first member, the window is built
    // before its address is used here.
    QLineEdit* other = new QLineEdit(&window);
    QWidget* control;
    explicit Form(QWidget* c) : control(c)
    {
        auto* layout = new QVBoxLayout(&window);
        // The layout makes the window the parent of the control, which is why the destructor has
        // to take it out again.
        layout->addWidget(control);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // Focus changes reach the controls as they would for a user once the window is active, so
        // the tests wait for that first.
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("window not active");
    }
    // This body runs before the window member is destroyed. A control still parented there would
    // be deleted by the window, yet the tests keep it on the stack. They declare the Form after
    // the control, so the Form goes first.
    ~Form() { control->setParent(nullptr); } // the control belongs to the test
};

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void modelFollowsDataset();
    void maskKeystrokes_data();
    void maskKeystrokes();
    void maskFiltersPaste_data();
    void maskFiltersPaste();
    void maskRefusesDropsAndUnholdableValues();
    void cardCodeValidatesOnlyWhenUserLeaves();
    void yearBoxChangesAndSteps();
    void yearOutOfRangeClampedOnLeaving_data();
    void yearOutOfRangeClampedOnLeaving();
    void lookupTextRules();
    void lookupRowFollowsHighlight();
};

void TestWidgets::modelFollowsDataset()
{
    MemoryDataset ds("ds");
    widgets::DatasetModel model(ds);
    // The tester listens to the model's signals while the dataset is filled and emptied, and turns
    // a broken model rule into a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ds.fill({"a", "b", "c"});
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.data(model.index(1, 1)).toString(), "b");
    // This call removes the rows; it is not a question as in Qt's containers.
    ds.empty();
    QCOMPARE(model.rowCount(), 0);
}

void TestWidgets::maskKeystrokes_data()
{
    QTest::addColumn<QString>("mask");
    // Passed to setMask as its second argument: true in the card code rows, false in the number
    // rows.
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("card code") << cardMask << true << "00100001" << "00100001";
    QTest::newRow("card code, ninth digit refused") << cardMask << true << "001000012" << "00100001";
    QTest::newRow("card code starts 0 or 1") << cardMask << true << "2" << "";
    // A refused key leaves the text alone and typing goes on: 1 is taken, a is dropped, 2 is
    // taken, giving 12.
    QTest::newRow("card code, letters refused") << cardMask << true << "1a2" << "12";
    QTest::newRow("card code, a beginning stays") << cardMask << true << "00" << "00";
    QTest::newRow("score 2160") << scoreMask << false << "2160" << "2160";
    // Keys are judged one by one: 2, 21 and 216 fit, and the last 1 would make 2161, past 2160, so
    // 216 stays.
    QTest::newRow("score 2161 refused") << scoreMask << false << "2161" << "216";
    QTest::newRow("score 2059") << scoreMask << false << "2059" << "2059";
    // The tens digit 7 is larger than the 6 in 2160, but the hundreds digit 0 is already below the
    // 1, so the later digits are free.
    QTest::newRow("score 2060 to 2099 admitted") << scoreMask << false << "2075" << "2075";
    QTest::newRow("score 2099") << scoreMask << false << "2099" << "2099";
    QTest::newRow("score 2200 refused") << scoreMask << false << "2200" << "220";
    QTest::newRow("score 0 cannot start") << scoreMask << false << "0" << "";
    QTest::newRow("score five digits") << scoreMask << false << "19999" << "1999";
    QTest::newRow("placement 999") << placementMask << false << "999" << "999";
    QTest::newRow("placement 1000 refused") << placementMask << false << "1000" << "100";
    // The 0 cannot start a number and is dropped, so the 5 becomes the first digit.
    QTest::newRow("placement leading zero") << placementMask << false << "05" << "5";
    // Other bounds, where the top digits differ from 2160's.
    QTest::newRow("up to 9") << widgets::wholeNumberMask(9) << false << "910" << "9";
    QTest::newRow("up to 10") << widgets::wholeNumberMask(10) << false << "101" << "10";
    QTest::newRow("up to 10, 11 refused") << widgets::wholeNumberMask(10) << false << "11" << "1";
    QTest::newRow("up to 1440, 1439") << widgets::wholeNumberMask(1440) << false << "1439" << "1439";
    QTest::newRow("up to 1440, 1441 refused") << widgets::wholeNumberMask(1440) << false << "1441" << "144";
    QTest::newRow("up to 1440, 1500 refused") << widgets::wholeNumberMask(1440) << false << "1500" << "150";
    // A shorter number may use digits larger than the bound's own: 999 has three digits and is
    // below 1000.
    QTest::newRow("up to 1000, 999") << widgets::wholeNumberMask(1000) << false << "999" << "999";
    QTest::newRow("up to 1000, 1001 refused") << widgets::wholeNumberMask(1000) << false << "1001" << "100";
}

void TestWidgets::maskKeystrokes()
{
    QFETCH(QString, mask);
    QFETCH(bool, prefix);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    widgets::MaskedEdit edit;
    edit.setMask(mask, prefix);
    QTest::keyClicks(&edit, typed);
    QCOMPARE(edit.text(), shown);
    // Whatever is typed can always be emptied again.
    edit.selectAll();
    // With everything selected, one Backspace goes straight to the empty text, so the mask must
    // accept that even where a number is wanted.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QCOMPARE(edit.text(), QString());
}

void TestWidgets::maskFiltersPaste_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");

    QTest::newRow("score whole") << scoreMask << false << "" << "2160" << "2160";
    QTest::newRow("score, letters dropped") << scoreMask << false << "" << "12ab" << "12";
    // Pasted characters are tried in turn like keys: 9, 99 and 999 fit, 9999 is past 2160, and the
    // rest is dropped.
    QTest::newRow("score, too many digits") << scoreMask << false << "" << "99999" << "999";
    // The paste continues the typed 2: 21 and 216 fit, 2165 does not.
    QTest::newRow("score, after typed digits") << scoreMask << false << "2" << "165" << "216";
    QTest::newRow("card code with blanks") << cardMask << true << "" << " 001 00001 " << "00100001";
    // Refusing the 2 does not end the paste; 0, 0 and 1 still go in and give 001.
    QTest::newRow("card code, first digit refused") << cardMask << true << "" << "2001" << "001";
}

void TestWidgets::maskFiltersPaste()
{
    QFETCH(QString, mask);
    QFETCH(bool, prefix);
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    RecordingReporter box;
    widgets::MaskedEdit edit;
    edit.setMask(mask, prefix);
    edit.setReporter(&box);
    int validated = 0;
    edit.setOnValidate([&validated] { ++validated; });
    Form form(&edit);
    edit.setFocus();
    // The text before the paste is typed, not set by the program, so the caret stands behind it as
    // it would for a user.
    QTest::keyClicks(&edit, before);
    QApplication::clipboard()->setText(pasted);
    QTest::keySequence(&edit, QKeySequence::Paste);
    QCOMPARE(edit.text(), shown);
    // A paste is the user's change: leaving the box validates it.
    form.other->setFocus();
    QCOMPARE(validated, 1);
    QCOMPARE(edit.value(), shown);
}

void TestWidgets::maskRefusesDropsAndUnholdableValues()
{
    widgets::MaskedEdit edit;
    edit.setMask(cardMask, true);
    Form form(&edit);
    QMimeData data;
    data.setText("abc");
    const QPoint at = edit.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The drop is sent although the enter was refused, so that the drop handling is tested by
    // itself.
    QApplication::sendEvent(&edit, &drop);
    QCOMPARE(edit.text(), QString());
    // A stored value the mask cannot hold is no value.
    edit.setValueText("038x");
    QCOMPARE(edit.text(), QString());
    QCOMPARE(edit.value(), QString());
    // The mask holds this beginning of a card code, so the program may set it although it has
    // fewer than eight digits.
    edit.setValueText("038");
    QCOMPARE(edit.text(), "038");
}

void TestWidgets::cardCodeValidatesOnlyWhenUserLeaves()
{
    RecordingReporter box;
    widgets::MaskedEdit edit;
    edit.setMask(cardMask, true);
    edit.setReporter(&box);
    int validations = 0;
    edit.setOnValidate([&] { ++validations; });
    Form form(&edit);

    edit.setFocus();
    QTRY_VERIFY(edit.hasFocus());
    QTest::keyClicks(&edit, "001");
    QTest::keyClick(&edit, Qt::Key_Return); // Enter does not validate
    QCOMPARE(validations, 0);
    // The window losing the activation is no move to another control.
    QFocusEvent deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    // The event is sent by hand and the box really keeps the focus, so the move to the other
    // control below is still a true leaving.
    QApplication::sendEvent(&edit, &deactivated);
    QCOMPARE(validations, 0);
    form.other->setFocus();
    // Enter and the deactivation left the change pending; the one validation comes from this move.
    QTRY_COMPARE(validations, 1);
    QCOMPARE(edit.value(), "001");

    // Leaving again without a change, or after the program set the text, does not validate.
    edit.setFocus();
    QTRY_VERIFY(edit.hasFocus());
    form.other->setFocus();
    edit.setValueText("00100001");
    edit.setFocus();
    QTRY_VERIFY(edit.hasFocus());
    form.other->setFocus();
    // A validation that must not happen cannot be waited for, so the test waits for the focus to
    // arrive and then checks that the count is still 1.
    QTRY_VERIFY(form.other->hasFocus());
    QCOMPARE(validations, 1);
    QCOMPARE(edit.value(), "00100001");

    // An error in the validation is shown and goes no further.
    edit.setOnValidate([] { throw std::runtime_error("lookup failed"); });
    edit.setFocus();
    QTRY_VERIFY(edit.hasFocus());
    // Without a change by the user, leaving would not run the validation and nothing would be
    // thrown.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    form.other->setFocus();
    // The exception's text reaches the reporter with a full stop added, and does not escape into
    // the event loop.
    QTRY_COMPARE(box.shown, QStringList{"lookup failed."});
}

void TestWidgets::yearBoxChangesAndSteps()
{
    widgets::YearSpinBox box;
    box.setRange(2000, 2100);
    // Set before the handler is attached, so this change is not in the list.
    box.setYearText("2011");
    QStringList seen;
    box.setOnChange([&] { seen << box.yearText(); });
    Form form(&box);
    box.setFocus();
    QTRY_VERIFY(box.hasFocus());

    // The program: unchanged or not a number, nothing; else once.
    box.setYearText("2011");
    box.setYearText("abc");
    QCOMPARE(seen, QStringList{});
    box.setYearText("2012");
    QCOMPARE(seen, QStringList{"2012"});

    // Typing: every intermediate text; letters are refused.
    seen.clear();
    box.selectAll();
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClicks(&box, "2x014");
    // The first entry is the Backspace on the selected text. The refused x adds no entry, so 2 is
    // followed directly by 20.
    QCOMPARE(seen, (QStringList{"", "2", "20", "201", "2014"}));

    // Steps of 1 and 10, held within the range.
    seen.clear();
    QTest::keyClick(&box, Qt::Key_Up);
    QTest::keyClick(&box, Qt::Key_PageUp);
    QTest::keyClick(&box, Qt::Key_Down);
    // From 2014, Up gives 2015, Page Up 2025 and Down 2024, with one call per step.
    QCOMPARE(seen, (QStringList{"2015", "2025", "2024"}));
    box.setYearText("2095");
    // Setting 2095 from the program is reported too, so the list is cleared before the step. Ten
    // more would be 2105, which is held at 2100.
    seen.clear();
    QTest::keyClick(&box, Qt::Key_PageUp);
    QCOMPARE(seen, QStringList{"2100"});
}

void TestWidgets::yearOutOfRangeClampedOnLeaving_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("changes"); // after the typing

    QTest::newRow("below") << "1999" << "2000" << 1;
    QTest::newRow("above") << "2500" << "2100" << 1;
    QTest::newRow("within") << "2050" << "2050" << 0;
}

void TestWidgets::yearOutOfRangeClampedOnLeaving()
{
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QFETCH(int, changes);
    widgets::YearSpinBox box;
    box.setRange(2000, 2100);
    int count = 0;
    box.setOnChange([&] { ++count; });
    Form form(&box);
    box.setFocus();
    QTRY_VERIFY(box.hasFocus());
    box.selectAll();
    QTest::keyClicks(&box, typed);
    QCOMPARE(box.yearText(), typed); // stays as typed while the box has the focus
    QFocusEvent deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&box, &deactivated);
    QCOMPARE(box.yearText(), typed);
    // Typing has already run the handler, so counting restarts here and covers just the correction
    // made on leaving.
    count = 0;
    form.other->setFocus();
    QTRY_VERIFY(form.other->hasFocus());
    QCOMPARE(box.yearText(), after);
    QCOMPARE(count, changes);
}

void TestWidgets::lookupTextRules()
{
    MemoryDataset ds("ds");
    ds.fill({"Tarčno", "Dvoransko", "Poljsko"});
    widgets::LookupComboBox box;
    box.setDataset(ds, "Naz");
    int changes = 0;
    box.setOnChange([&] { ++changes; });
    QCOMPARE(box.count(), 3);

    box.setShownText("Nič takega"); // no entry: ignored
    QCOMPARE(changes, 0);
    QCOMPARE(box.shownText(), QString());
    box.setShownText("dvoransko"); // letter case ignored
    QCOMPARE(changes, 1);
    QCOMPARE(box.shownText(), "Dvoransko");
    // Choosing a text also moves the dataset to its row: Dvoransko is the second entry, row 1.
    QCOMPARE(ds.currentRow(), 1);
    box.setShownText("Dvoransko"); // unchanged
    QCOMPARE(changes, 1);

    // The row moving by itself, or a new result, runs nothing and keeps the text.
    ds.setCurrentRow(2);
    // The new result has another order and lacks Tarčno, but still holds the shown text, which
    // must survive both the row change and the refill.
    ds.fill({"Poljsko", "Dvoransko"});
    QCOMPARE(changes, 1);
    QCOMPARE(box.shownText(), "Dvoransko");
    // Qt's own text of the combo box must agree with the text the class reports.
    QCOMPARE(box.currentText(), "Dvoransko");
}

void TestWidgets::lookupRowFollowsHighlight()
{
    MemoryDataset ds("ds");
    ds.fill({"Tarčno", "Dvoransko", "Poljsko"});
    widgets::LookupComboBox box;
    box.setDataset(ds, "Naz");
    QStringList changes;
    box.setOnChange([&] { changes << box.shownText(); });
    Form form(&box);
    box.setFocus();
    QTRY_VERIFY(box.hasFocus());

    // Arrow keys on the closed box choose: the text changes, the row follows.
    QTest::keyClick(&box, Qt::Key_Down);
    // Nothing was chosen yet, so the first Down lands on the first entry.
    QCOMPARE(changes, QStringList{"Tarčno"});
    QCOMPARE(ds.currentRow(), 0);

    // In the open list the row follows the highlight; closing without a choice goes back.
    ds.setCurrentRow(2);
    box.showPopup();
    QTRY_VERIFY(box.view()->isVisible());
    QCOMPARE(box.view()->currentIndex().row(), 2); // it opens on the dataset's row
    // The index has to be in the model column the list shows. Moving the highlight takes the
    // dataset to row 1 but leaves the text alone.
    box.view()->setCurrentIndex(box.model()->index(1, box.modelColumn()));
    QCOMPARE(ds.currentRow(), 1);
    box.hidePopup();
    // The row goes back to that of the shown text, Tarčno in row 0, not to row 2 where it stood
    // when the list opened.
    QCOMPARE(ds.currentRow(), 0);
    QCOMPARE(changes, QStringList{"Tarčno"});
}

// Widgets need a QApplication, which this main function creates before running the tests.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
