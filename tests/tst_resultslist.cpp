// The archer's unconfirmed reports in the window: corrections in place and deletions reach
// WebResults exactly as made, and a refusal loses nothing silently.
#include "platform/widgets/questioner.h"
#include "tests/support/windowrun.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QDateEdit>
#include <QSpinBox>

namespace {

const QString mine = "CLAKLU = '038' AND CLASIF = '00007'";


QString scores()
{
    return testserver::adminValue("SELECT coalesce(string_agg(SKUZAD::text, ',' ORDER BY SKUZAD), '') FROM WebResults WHERE " + mine);
}


class ScriptedQuestioner : public widgets::Questioner {
public:
    bool confirm(const QString& question) override
    {
        asked << question;
        if (takesFocus) {
            takesFocus->setFocus();
            QApplication::processEvents();
        }
        return answer;
    }
    bool answer = true;
    QStringList asked;
    QWidget* takesFocus = nullptr; // a real message box takes the focus while it asks
};

struct ListRun : Run {
    QTableView* list() const { return find<QTableView>("grdRezultati"); }
    // The list's row showing this score.
    int rowOf(int score) const
    {
        const auto* model = list()->model();
        const int column = dm->qrySelWebData.fieldIndex("SKUZAD");
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, column).data(Qt::EditRole).toInt() == score)
                return r;
        qFatal("no row with %d", score);
    }
    QModelIndex cell(int score, const char* field) const
    {
        return list()->model()->index(rowOf(score), dm->qrySelWebData.fieldIndex(field));
    }
    // Opens the cell's editor, types into it and hands the value over.
    void typeIntoCell(const QModelIndex& index, const QString& text)
    {
        list()->setFocus();
        list()->setCurrentIndex(index);
        list()->edit(index);
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && editor != list());
        if (auto* date = qobject_cast<QDateEdit*>(editor))
            date->setDate(QDate::fromString(text, Qt::ISODate));
        if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
            spin->selectAll();
            QTest::keyClick(spin, Qt::Key_Backspace);
            QTest::keyClicks(spin, text);
        }
        QTest::keyClick(editor, Qt::Key_Return);
    }
};

} // namespace

class TestResultsList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void listedForTheArcher();
    void rowButtonDeletesExactlyOne();
    void deleteKey_data();
    void deleteKey();
    void correctionPosted_data();
    void correctionPosted();
    void emptyValueRefused();
    void confirmedElsewhere();
    void twoClients_data();
    void twoClients();
    void delAfterRefusedCorrection();
    void buttonPressThatRereadsTheList();
    void focusShownAfterReread();
    void missingDateNotInvented();
};

void TestResultsList::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

void TestResultsList::init()
{
    testserver::adminValue("DELETE FROM WebResults WHERE " + mine);
    writeArcherPrefs();
}

void TestResultsList::listedForTheArcher()
{
    addArcherReport(500, "2012-07-01");
    addArcherReport(600, "2012-05-01");
    testserver::adminValue("UPDATE WebResults SET REZPOT = true WHERE SKUZAD = 600 AND " + mine + " RETURNING 1");
    addArcherReport(700, "2012-03-01");
    ListRun run;
    QCOMPARE(run.find<QGroupBox>("gbVnosi")->title(),
             "Nepotrjeni rezultati v letu 2012 za Žnidaršič Špela v disciplini Tarčno lokostrelstvo");
    // The confirmed report is not listed; the others by date.
    QCOMPARE(run.list()->model()->rowCount(), 2);
    QCOMPARE(run.rowOf(700), 0);
    QCOMPARE(run.rowOf(500), 1);
    const auto* model = run.list()->model();
    const int button = model->columnCount() - 1;
    QCOMPARE(model->index(0, button).data(Qt::ToolTipRole).toString(), "Briši rezultat");
    QVERIFY(model->index(0, button).data(Qt::DisplayRole).toString().isEmpty());
    QCOMPARE(model->headerData(button, Qt::Horizontal, Qt::ToolTipRole).toString(), "Briši");
    QCOMPARE(model->headerData(run.dm->qrySelWebData.fieldIndex("SKUZAD"), Qt::Horizontal, Qt::ToolTipRole).toString(),
             "Rezultat");
    QCOMPARE(run.list()->horizontalHeader()->sectionResizeMode(button), QHeaderView::Fixed);
}

void TestResultsList::rowButtonDeletesExactlyOne()
{
    addArcherReport(500);
    addArcherReport(600);
    addArcherReport(700);
    ListRun run;
    // Another competition focused: the deletion re-runs the calendar, back to its first row.
    QTest::keyClick(run.calendar(), Qt::Key_End, Qt::ControlModifier);
    const int before = run.dm->qryKoledar.currentRow();
    QVERIFY(before != 0 || run.dm->qryKoledar.recordCount() == 1);
    const QModelIndex button = run.list()->model()->index(run.rowOf(600), run.list()->model()->columnCount() - 1);
    QTest::mouseClick(run.list()->viewport(), Qt::LeftButton, {}, run.list()->visualRect(button).center());
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(scores(), "500,700");
    QCOMPARE(run.list()->model()->rowCount(), 2);
    QCOMPARE(run.dm->qryKoledar.currentRow(), 0);
}

void TestResultsList::deleteKey_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("both");
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("left");

    QTest::newRow("OK") << true << false << false << "Delete record?" << "700";
    QTest::newRow("Ctrl+Del, OK") << true << false << true << "Delete record?" << "700";
    QTest::newRow("Cancel") << false << false << false << "Delete record?" << "500,700";
    QTest::newRow("two selected, OK") << true << true << false << "Delete all selected records?" << "";
}

void TestResultsList::deleteKey()
{
    QFETCH(bool, answer);
    QFETCH(bool, both);
    QFETCH(bool, control);
    QFETCH(QString, question);
    QFETCH(QString, left);
    addArcherReport(500);
    addArcherReport(700);
    ScriptedQuestioner ask;
    ask.answer = answer;
    RecordingReporter box;
    TdmVnos dm(testserver::settingsPath());
    dm.DataModuleCreate();
    TfmVnos fm(dm, box, &ask);
    fm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    auto* list = fm.findChild<QTableView*>("grdRezultati");
    list->setFocus();
    const int column = dm.qrySelWebData.fieldIndex("SKUZAD");
    int row500 = 0;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, column).data(Qt::EditRole).toInt() == 500)
            row500 = r;
    list->setCurrentIndex(list->model()->index(row500, 0));
    if (both)
        list->selectAll();
    const int calendarRow = dm.qryKoledar.currentRow();
    QTest::keyClick(list, Qt::Key_Delete, control ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(ask.asked, QStringList{question});
    QCOMPARE(scores(), left);
    QCOMPARE(box.shown, QStringList{});
    QCOMPARE(dm.qryKoledar.currentRow(), calendarRow); // this path does not re-run the calendar
    QCOMPARE(list->model()->rowCount(), left.isEmpty() ? 0 : int(left.count(',') + 1));
}

void TestResultsList::correctionPosted_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how"); // what makes the list post: "row", "leave", "requery", "close"
    QTest::addColumn<QString>("stored");

    QTest::newRow("date, another row") << "KOLDOD" << "2012-06-15" << "row" << "2012-06-15";
    QTest::newRow("score, another row") << "SKUZAD" << "2100" << "row" << "2100";
    QTest::newRow("score above 1440 kept, leaving the list") << "SKUZAD" << "2160" << "leave" << "2160";
    QTest::newRow("placement, before a re-query") << "REZUVR" << "17" << "requery" << "17";
    QTest::newRow("placement, closing the window") << "REZUVR" << "9" << "close" << "9";
}

void TestResultsList::correctionPosted()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(QString, stored);
    addArcherReport(500, "2012-04-01");
    if (how == "row")
        addArcherReport(700, "2012-08-01");
    const QString id = testserver::adminValue("SELECT WEBID FROM WebResults WHERE SKUZAD = 500 AND " + mine);
    const QString read = "SELECT " + field + " FROM WebResults WHERE WEBID = " + id;
    {
        ListRun run;
        run.typeIntoCell(run.cell(500, field.toLatin1().constData()), typed);
        QCOMPARE(testserver::adminValue(read), field == "SKUZAD" ? "500" : field == "REZUVR" ? "3" : "2012-04-01"); // not yet
        if (how == "row") {
            QTest::keyClick(run.list(), Qt::Key_Down);
        } else if (how == "leave") {
            run.card()->setFocus();
        } else if (how == "requery") {
            run.year()->setFocus();
            QTest::keyClick(run.year(), Qt::Key_Up); // 2013 re-reads the list
        } else {
            run.fm->close();
        }
        QTRY_COMPARE(testserver::adminValue(read), stored);
        QCOMPARE(run.box.shown, QStringList{});
    }
}

void TestResultsList::emptyValueRefused()
{
    addArcherReport(500);
    ListRun run;
    run.typeIntoCell(run.cell(500, "SKUZAD"), "");
    run.card()->setFocus();
    QCOMPARE(testserver::adminValue("SELECT SKUZAD FROM WebResults WHERE " + mine), "500");
    QCOMPARE(run.dm->qrySelWebData.fieldText("SKUZAD"), "500");
    QCOMPARE(run.box.shown, QStringList{});
}

void TestResultsList::confirmedElsewhere()
{
    addArcherReport(500);
    addArcherReport(700);
    ListRun run;
    // Confirmed by the federation meanwhile: the correction is refused and the list re-read.
    testserver::adminValue("UPDATE WebResults SET REZPOT = true WHERE SKUZAD = 500 AND " + mine + " RETURNING 1");
    run.typeIntoCell(run.cell(500, "SKUZAD"), "555");
    run.card()->setFocus();
    QTRY_COMPARE(run.box.shown.size(), 1);
    QVERIFY2(run.box.shown[0].contains("changed or deleted by another user"), qPrintable(run.box.shown[0]));
    QCOMPARE(testserver::adminValue("SELECT SKUZAD FROM WebResults WHERE REZPOT AND " + mine), "500");
    QCOMPARE(run.list()->model()->rowCount(), 1); // it vanished at the re-read
    QCOMPARE(run.dm->qrySelWebData.fieldText("SKUZAD"), "700");
}

void TestResultsList::twoClients_data()
{
    QTest::addColumn<QString>("other");   // what the other client did to the 500 first
    QTest::addColumn<QString>("mine");    // then this one, on what its list still shows
    QTest::addColumn<QString>("stored");

    QTest::newRow("both delete it") << "delete" << "delete" << "700";
    QTest::newRow("edit what the other deleted") << "delete" << "555" << "700";
    QTest::newRow("both correct it") << "566" << "555" << "566,700";
}

void TestResultsList::twoClients()
{
    QFETCH(QString, other);
    QFETCH(QString, mine);
    QFETCH(QString, stored);
    addArcherReport(500);
    addArcherReport(700);
    ListRun me;
    ListRun them;
    const auto act = [](ListRun& run, const QString& what) {
        run.fm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(run.fm.get()));
        if (what == "delete") {
            const QModelIndex button =
                run.list()->model()->index(run.rowOf(500), run.list()->model()->columnCount() - 1);
            QTest::mouseClick(run.list()->viewport(), Qt::LeftButton, {}, run.list()->visualRect(button).center());
        } else {
            run.typeIntoCell(run.cell(500, "SKUZAD"), what);
            run.card()->setFocus(); // leaving the list posts it
        }
    };
    act(them, other);
    QCOMPARE(them.box.shown, QStringList{});
    act(me, mine);
    // A clear refusal; what the other did stands, and the list shows what the server holds.
    QTRY_COMPARE(me.box.shown.size(), 1);
    QVERIFY2(me.box.shown[0].contains("changed or deleted by another user"), qPrintable(me.box.shown[0]));
    QCOMPARE(scores(), stored);
    QStringList listed;
    for (int r = 0; r < me.list()->model()->rowCount(); ++r)
        listed << me.list()->model()->index(r, me.dm->qrySelWebData.fieldIndex("SKUZAD")).data().toString();
    listed.sort();
    QCOMPARE(listed.join(','), stored);
}

void TestResultsList::delAfterRefusedCorrection()
{
    // The question takes the focus, which posts the pending correction of the 400; it was
    // confirmed elsewhere, so the list is read anew without it. OK then must not delete the
    // report that has moved into its place.
    addArcherReport(400, "2012-03-01");
    addArcherReport(500, "2012-05-01");
    addArcherReport(700, "2012-07-01");
    ScriptedQuestioner ask;
    RecordingReporter box;
    TdmVnos dm(testserver::settingsPath());
    dm.DataModuleCreate();
    TfmVnos fm(dm, box, &ask);
    fm.show();
    fm.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&fm));
    ask.takesFocus = fm.findChild<QLineEdit*>("meKluCla");
    auto* list = fm.findChild<QTableView*>("grdRezultati");
    const QModelIndex score = list->model()->index(0, dm.qrySelWebData.fieldIndex("SKUZAD"));
    QCOMPARE(score.data().toString(), "400");
    list->setFocus();
    list->setCurrentIndex(score);
    list->edit(score);
    QWidget* editor = QApplication::focusWidget();
    QVERIFY(editor && editor != list);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "444");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget(), list);
    QCOMPARE(dm.qrySelWebData.isEditing(), true);
    testserver::adminValue("UPDATE WebResults SET REZPOT = true WHERE SKUZAD = 400 AND " + mine + " RETURNING 1");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QCOMPARE(ask.asked, QStringList{"Delete record?"});
    QCOMPARE(scores(), "400,500,700");
    QCOMPARE(box.shown.size(), 2);
    QVERIFY2(box.shown[0].contains("changed or deleted by another user"), qPrintable(box.shown[0]));
    QCOMPARE(box.shown[1], "The report is no longer listed; nothing was deleted.");
    QCOMPARE(list->model()->rowCount(), 2);
}

void TestResultsList::buttonPressThatRereadsTheList()
{
    // The user types another archer's code and, without leaving the box, clicks a delete
    // button: leaving the box reads the other archer's list before the press arrives.
    addArcherReport(500);
    addArcherReport(700);
    const QString other = "CLAKLU = '001' AND CLASIF = '00001' AND NOT REZPOT";
    const QString othersBefore = testserver::adminValue("SELECT count(*) FROM WebResults WHERE " + other);
    QCOMPARE(othersBefore, "2");
    ListRun run;
    QCOMPARE(run.list()->model()->rowCount(), 2);
    QVERIFY(run.focus(run.card()));
    run.card()->selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(QApplication::focusWidget(), "00100001");
    const QModelIndex button = run.list()->model()->index(0, run.list()->model()->columnCount() - 1);
    QTest::mouseClick(run.list()->viewport(), Qt::LeftButton, {}, run.list()->visualRect(button).center());
    QCOMPARE(run.label("lblDBPriimekIme"), "Novak Luka");
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM WebResults WHERE " + other), othersBefore);
    QCOMPARE(scores(), "500,700");
    // The next click on the list that now shows deletes what it points at.
    QCOMPARE(run.list()->model()->rowCount(), 2);
    QCOMPARE(run.box.shown, QStringList{});
}

void TestResultsList::focusShownAfterReread()
{
    addArcherReport(500, "2012-03-01");
    addArcherReport(700, "2012-07-01");
    ListRun run;
    // Read at the show: the focus the view shows is the dataset's current row.
    const QModelIndex current = run.list()->currentIndex();
    QVERIFY(current.isValid());
    QCOMPARE(current.row(), 0);
    QCOMPARE(current.siblingAtColumn(run.dm->qrySelWebData.fieldIndex("SKUZAD")).data().toString(),
             run.dm->qrySelWebData.fieldText("SKUZAD"));
}

void TestResultsList::missingDateNotInvented()
{
    addArcherReport(500);
    testserver::adminValue("UPDATE WebResults SET KOLDOD = NULL WHERE " + mine + " RETURNING 1");
    ListRun run;
    const QModelIndex date = run.list()->model()->index(0, run.dm->qrySelWebData.fieldIndex("KOLDOD"));
    QVERIFY(run.focus(run.list()));
    run.list()->setCurrentIndex(date);
    // The editor opened from the keyboard and closed again, nothing changed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    auto* editor = qobject_cast<QDateEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QCOMPARE(editor->text().trimmed(), QString());
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(QApplication::focusWidget(), run.list());
    QVERIFY(run.focus(run.card()));
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(testserver::adminValue("SELECT coalesce(KOLDOD::text, 'none') FROM WebResults WHERE " + mine), "none");
    QCOMPARE(date.data().toString(), QString());
}

QTEST_MAIN(TestResultsList)
#include "tst_resultslist.moc"
