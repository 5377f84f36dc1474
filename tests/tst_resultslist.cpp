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

#include <algorithm>
#include <memory>

namespace {

// Condition picking the archer's reports, confirmed ones included, since it says nothing of
// REZPOT. It is spliced into SQL without brackets, so further conditions may be joined to it only
// with AND. twoClients() has a local of the same name and therefore writes ::mine.
const QString mine = "CLAKLU = '038' AND CLASIF = '00007'";


// The archer's scores on the server in numeric order, such as "500,700". string_agg gives NULL
// when no row matches, and coalesce turns that into an empty string, so "nothing left" compares
// equal to "". Confirmed reports count too, which delAfterRefusedCorrection() relies on.
QString scores()
{
    return testserver::adminValue("SELECT coalesce(string_agg(SKUZAD::text, ',' ORDER BY SKUZAD), '') FROM WebResults WHERE " + mine);
}


// Score and placement of each of the archer's reports, as "score/placement" by score.
QString stored()
{
    // A score of 500 with placement 3 becomes "500/3". In PostgreSQL a NULL on either side of ||
    // makes the whole text NULL and string_agg skips it, so a report without a placement would be
    // missing from the result.
    return testserver::adminValue("SELECT coalesce(string_agg(SKUZAD || '/' || REZUVR, ',' ORDER BY SKUZAD), '') "
                                  "FROM WebResults WHERE " + mine);
}

// Looks the key up on the server at the moment of the call, so the score must be one that a single
// report of the archer has just then. Once a correction has changed the score, the old one finds
// nothing; cases that need the row later take its id first.
QString idOf(int score)
{
    return testserver::adminValue("SELECT WEBID FROM WebResults WHERE SKUZAD = " + QString::number(score) + " AND " +
                                  mine);
}

// Another member's session, as the client login, holding a report's row for as long as it lives
// (or until released).
struct RowHolder {
    db::ConnectionHandle conn = testserver::connectClient();
    // BEGIN with no COMMIT keeps the row locked after the statement ends. The single returned
    // tuple proves that a row was really found and held; with none, the cases would go on without
    // any conflict. The check macros return from this constructor only, so the calling test
    // continues after a failure here.
    explicit RowHolder(int score)
    {
        const db::ResultHandle begun = testserver::exec(conn.get(), "BEGIN");
        QVERIFY_SQL(begun.get());
        const db::ResultHandle held =
            testserver::exec(conn.get(), "SELECT WEBID FROM webresults_correct(jsonb_build_object('webid', $1::bigint), "
                                         "'{}', '{}')",
                             {idOf(score)}); // a correction that changes nothing, its transaction left open
        QVERIFY_SQL(held.get());
        QCOMPARE(PQntuples(held.get()), 1);
    }
    void release()
    {
        // Rolling back frees the row and leaves it as it was, so the window's later attempt meets
        // the same values it read.
        const db::ResultHandle ended = testserver::exec(conn.get(), "ROLLBACK");
        QVERIFY_SQL(ended.get());
    }
};

// Stands in for the message box: it gives the prepared answer at once and keeps the questions in
// the order asked, so a case can check both the wording and that there was just one.
class ScriptedQuestioner : public widgets::Questioner {
public:
    bool confirm(const QString& question) override
    {
        asked << question;
        if (takesFocus) {
            // The focus change and what follows from it must be over before the answer is
            // returned. That puts the posting of a pending correction, and any re-read of the
            // list, between the question and the OK.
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
        // Compares the edit value as a number, not the displayed text, and takes the first match,
        // so scores within a case must differ. When none matches, qFatal ends the whole test
        // program, so callers never get a row that does not exist.
        const auto* model = list()->model();
        const int column = dm->qrySelWebData.fieldIndex("SKUZAD");
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, column).data(Qt::EditRole).toInt() == score)
                return r;
        qFatal("no row with %d", score);
    }
    QModelIndex cell(int score, const char* field) const
    {
        // The index holds for the list as it is now. After a correction or a re-read the row may
        // have moved or gone, so cases ask for the cell again by its new score.
        return list()->model()->index(rowOf(score), dm->qrySelWebData.fieldIndex(field));
    }
    // Opens the cell's editor, types into it and hands the value over.
    void typeIntoCell(const QModelIndex& index, const QString& text)
    {
        list()->setFocus();
        list()->setCurrentIndex(index);
        list()->edit(index);
        // An opened editor takes the focus, which is how it is found here. If the cell refused to
        // open one, the focus would still be on the list and the check fails. The failure leaves
        // only this helper, not the test that called it.
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(editor && editor != list());
        // The date is set as a value instead of being typed, so the display format of the locale
        // plays no part. The text must be an ISO date such as 2012-06-15.
        if (auto* date = qobject_cast<QDateEdit*>(editor))
            date->setDate(QDate::fromString(text, Qt::ISODate));
        if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
            // The old number is removed first, so the text replaces it instead of being added to
            // its digits. With an empty text nothing is typed afterwards and the box stays empty,
            // which is what emptyValueRefused() needs.
            spin->selectAll();
            QTest::keyClick(spin, Qt::Key_Backspace);
            QTest::keyClicks(spin, text);
        }
        // Return hands the value to the list's model only. The server still has the old one until
        // something makes the list post, as correctionPosted() checks.
        QTest::keyClick(editor, Qt::Key_Return);
    }
    // Corrects one cell ("SKUZAD=555") and leaves the list, which posts it.
    void correct(int score, const QString& what)
    {
        // "SKUZAD=555" splits at the first equals sign into the field SKUZAD and the text 555. The
        // score passed in is the one the list shows now, before the correction.
        typeIntoCell(cell(score, what.section('=', 0, 0).toLatin1().constData()), what.section('=', 1));
        card()->setFocus();
    }
    // "score/placement" of each listed report, by score.
    QString listed() const
    {
        // The rows are sorted by score as a number to match the order of stored(), because the
        // list itself goes by date. Sorted as text, "1234/4" would come before "500/3" and the two
        // could not be compared.
        QStringList rows;
        const auto* model = list()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            rows << model->index(r, dm->qrySelWebData.fieldIndex("SKUZAD")).data().toString() + '/' +
                        model->index(r, dm->qrySelWebData.fieldIndex("REZUVR")).data().toString();
        std::sort(rows.begin(), rows.end(), [](const QString& a, const QString& b) {
            return a.section('/', 0, 0).toInt() < b.section('/', 0, 0).toInt();
        });
        return rows.join(',');
    }
    void clickDelete(int score)
    {
        // The delete button is the last column, after the fields of the query. visualRect()
        // answers in viewport coordinates, so the click has to go to the viewport and not to the
        // view around it.
        const QModelIndex button = list()->model()->index(rowOf(score), list()->model()->columnCount() - 1);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(button).center());
    }
};

// A window of its own whose questions are answered by the test.
struct AskingRun {
    // The order of the members matters. The window is given the questioner, the reporter and the
    // data module, so it is declared last and destroyed first. It is a pointer because it can be
    // built only after DataModuleCreate() has run in the constructor's body.
    ScriptedQuestioner ask;
    RecordingReporter box;
    TdmVnos dm{testserver::settingsPath()};
    std::unique_ptr<TfmVnos> fm;
    AskingRun()
    {
        dm.DataModuleCreate();
        fm = std::make_unique<TfmVnos>(dm, box, &ask);
        fm->show();
        fm->activateWindow();
        // Focus changes take effect only in the active window, and they are what posts a
        // correction. A window that stays inactive is only warned about here; the cases that
        // depend on it then fail at their own focus checks.
        if (!QTest::qWaitForWindowActive(fm.get()))
            qWarning("the window did not become active");
    }
    QTableView* list() const { return fm->findChild<QTableView*>("grdRezultati"); }
};

} // namespace

// The cases share one database and are kept apart by init(), which Qt Test runs before each data
// row as well as before each plain case. A case stores its reports first and opens the window
// afterwards, because the list is read when the window is shown. Changes made through testserver
// after that are the ones the window does not yet know of.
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
    void correctionOverRowChangedBehind_data();
    void correctionOverRowChangedBehind();
    void correctionOverUnusualValues_data();
    void correctionOverUnusualValues();
    void correctionShowsTheStoredRow();
    void heldRow_data();
    void heldRow();
    void deleteOfSeveralGoesOnPastARefusal_data();
    void deleteOfSeveralGoesOnPastARefusal();
    void delAfterRefusedCorrection();
    void buttonPressThatRereadsTheList();
    void focusShownAfterReread();
    void missingDateNotInvented();
};

void TestResultsList::initTestCase()
{
    // Set before any window is built, so that dates and numbers take the same form whatever the
    // locale of the machine running the tests.
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
}

void TestResultsList::init()
{
    // Confirmed reports go as well. A case that left one behind would not show it in the next
    // window's list, but scores() and stored() would still count it.
    testserver::adminValue("DELETE FROM WebResults WHERE " + mine);
    writeArcherPrefs();
}

void TestResultsList::listedForTheArcher()
{
    // The scores are stored out of date order on purpose. By date the list must start with the 700
    // of March, then the 500 of July. In order of storing the 500 would come first, and with the
    // confirmed 600 of May still listed it would be in row 2.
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
    // The key must have moved the calendar off its first row, or the last check of this case would
    // prove nothing. A calendar with a single competition cannot move, so that is let through.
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
    // The question differs between one record and several. The last column is what scores() must
    // give afterwards: "500,700" after Cancel, and an empty string when both are deleted.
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
    // This must come after setCurrentIndex(), which selects anew and would reduce the selection to
    // one row again.
    if (both)
        list->selectAll();
    const int calendarRow = dm.qryKoledar.currentRow();
    QTest::keyClick(list, Qt::Key_Delete, control ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(ask.asked, QStringList{question});
    QCOMPARE(scores(), left);
    QCOMPARE(box.shown, QStringList{});
    QCOMPARE(dm.qryKoledar.currentRow(), calendarRow); // this path does not re-run the calendar
    // The expected number of rows is worked out from the text: "500,700" has one comma and so two
    // rows. An empty text would come out as one row by the same sum, hence the separate zero.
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
    // The Down key needs a row to go to. The 500 is dated April and this one August, so it comes
    // below the 500 in the list.
    if (how == "row")
        addArcherReport(700, "2012-08-01");
    // The key is taken before anything is typed. A posted score correction turns the 500 into
    // 2100, and a condition on the old score would no longer find the row.
    const QString id = testserver::adminValue("SELECT WEBID FROM WebResults WHERE SKUZAD = 500 AND " + mine);
    const QString read = "SELECT " + field + " FROM WebResults WHERE WEBID = " + id;
    {
        ListRun run;
        run.typeIntoCell(run.cell(500, field.toLatin1().constData()), typed);
        // These are the values the report was stored with. Return has already closed the editor,
        // so finding them unchanged shows that the post comes from the step below and not from the
        // editor.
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
    // The box is emptied and nothing typed. Leaving the list must then put the 500 back in the
    // dataset and keep it on the server, without a message.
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
    // The list was read before the confirmation, so it still shows the 500 and lets it be edited.
    // The conflict comes to light only when the correction is posted.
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
    QTest::addColumn<QString>("stored");  // "score/placement" by score

    QTest::newRow("both delete it") << "delete" << "delete" << "700/3";
    QTest::newRow("edit what the other deleted") << "delete" << "SKUZAD=555" << "700/3";
    QTest::newRow("both correct the score") << "SKUZAD=566" << "SKUZAD=555" << "566/3,700/3";
    // The two members change different fields, and the second is refused all the same: the result
    // is 500/17, not 555/17. A correction is accepted only over the row as the list last read it.
    QTest::newRow("the placement, then the score") << "REZUVR=17" << "SKUZAD=555" << "500/17,700/3";
    // The date is not part of the "score/placement" text, so here it stays 500/3 and the date is
    // checked separately at the end of the case.
    QTest::newRow("the date, then the placement") << "KOLDOD=2012-06-15" << "REZUVR=9" << "500/3,700/3";
}

void TestResultsList::twoClients()
{
    QFETCH(QString, other);
    QFETCH(QString, mine);
    QFETCH(QString, stored);
    addArcherReport(500);
    addArcherReport(700);
    // Both windows are opened before either acts, so both lists hold the row in its first state. A
    // window opened after the other's change would read the new row and meet no refusal.
    ListRun me;
    ListRun them;
    // Only one window can be active at a time, and leaving the list posts only if the focus really
    // moves, so each turn starts by activating its window. Both turns look for the 500, which the
    // second list still shows even when the server has it no more.
    const auto act = [](ListRun& run, const QString& what) {
        run.fm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(run.fm.get()));
        if (what == "delete")
            run.clickDelete(500);
        else
            run.correct(500, what);
    };
    const QString date = testserver::adminValue("SELECT KOLDOD FROM WebResults WHERE SKUZAD = 500 AND " + ::mine);
    act(them, other);
    QCOMPARE(them.box.shown, QStringList{});
    act(me, mine);
    // A clear refusal; what the other did stands, and the list shows what the server holds.
    QTRY_COMPARE(me.box.shown.size(), 1);
    QVERIFY2(me.box.shown[0].contains("changed or deleted by another user"), qPrintable(me.box.shown[0]));
    QCOMPARE(::stored(), stored);
    QCOMPARE(me.listed(), stored);
    if (other.startsWith("KOLDOD")) {
        QCOMPARE(testserver::adminValue("SELECT KOLDOD FROM WebResults WHERE SKUZAD = 500 AND " + ::mine), "2012-06-15");
        QCOMPARE(me.cell(500, "KOLDOD").data(Qt::EditRole).toDate(), QDate(2012, 6, 15));
    } else if (stored.contains("500/")) {
        // Reached only where the other member changed the placement: after a deletion or a new
        // score there is no "500/" in the text. The date must be as it was before both turns.
        QCOMPARE(testserver::adminValue("SELECT KOLDOD FROM WebResults WHERE SKUZAD = 500 AND " + ::mine), date);
    }
}

void TestResultsList::correctionOverRowChangedBehind_data()
{
    QTest::addColumn<QString>("column");   // changed on the server behind the window
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");

    QTest::newRow("placement") << "REZUVR" << "12" << true;
    QTest::newRow("date") << "KOLDOD" << "'2012-06-02'" << true;
    // Missing and empty are tried separately, here and with the emptied place below, because a
    // comparison that treats NULL and '' alike, or that gives NULL for an answer, would let such a
    // change pass. The values are put into the UPDATE as they stand, so texts and dates carry
    // their own SQL quotes.
    QTest::newRow("date gone") << "KOLDOD" << "NULL" << true;
    QTest::newRow("place") << "KOLKRA" << "'Drugje'" << true;
    QTest::newRow("place emptied") << "KOLKRA" << "''" << true;
    QTest::newRow("competition") << "RTENAZ" << "'Druga tekma'" << true;
    QTest::newRow("category") << "KATNAZ" << "'Članice'" << true;
    QTest::newRow("bow style") << "LSLNAZ" << "'Goli lok'" << true;
    // The window does not read this column, so it cannot know of the change. The correction goes
    // through and must leave the new name alone.
    QTest::newRow("not in the list: the club's name") << "KLUNAZ" << "'LK Drugi'" << false;
}

void TestResultsList::correctionOverRowChangedBehind()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(bool, refused);
    addArcherReport(500);
    const QString id = idOf(500);
    // The marker keeps a NULL apart from an empty string, which would otherwise both read as
    // nothing.
    const QString read = "SELECT coalesce(" + column + "::text, '<null>') FROM WebResults WHERE WEBID = " + id;
    ListRun run;
    testserver::adminValue("UPDATE WebResults SET " + column + " = " + value + " WHERE WEBID = " + id + " RETURNING 1");
    const QString behind = testserver::adminValue(read);
    run.correct(500, "SKUZAD=555");
    QCOMPARE(testserver::adminValue(read), behind);
    const QString score = "SELECT SKUZAD FROM WebResults WHERE WEBID = " + id;
    if (!refused) {
        QCOMPARE(run.box.shown, QStringList{});
        QCOMPARE(testserver::adminValue(score), "555");
        return;
    }
    QTRY_COMPARE(run.box.shown.size(), 1);
    QVERIFY2(run.box.shown[0].contains("changed or deleted by another user"), qPrintable(run.box.shown[0]));
    QCOMPARE(testserver::adminValue(score), "500");
    // Read anew: the list shows the other change.
    const int field = run.dm->qrySelWebData.fieldIndex(column.toLatin1().constData());
    // A column outside the list's query has no field index and nothing to compare. Row 0 is the
    // report, as it is the only one stored.
    if (field >= 0) {
        const QVariant shown = run.list()->model()->index(0, field).data(Qt::EditRole);
        // The shown value is brought to the form the server's text has: a date as 2012-06-02, and
        // a missing value as the same marker the query uses.
        const QString text = shown.typeId() == QMetaType::QDate ? shown.toDate().toString(Qt::ISODate) : shown.toString();
        QCOMPARE(shown.isNull() ? "<null>" : text, behind);
    }
    QCOMPARE(run.listed(), stored());
}

void TestResultsList::correctionOverUnusualValues_data()
{
    QTest::addColumn<QString>("column");   // as the report was stored before the window read it
    QTest::addColumn<QString>("value");

    QTest::newRow("empty place") << "KOLKRA" << "''";
    QTest::newRow("no place") << "KOLKRA" << "NULL";
    // Trimming on the way in or out would make the window send "Tekma" for a row that holds "Tekma
    // ", and the correction would be refused although nobody had touched the report.
    QTest::newRow("blanks after the name") << "RTENAZ" << "'Tekma  '";
    QTest::newRow("blanks only") << "KATNAZ" << "'   '";
    QTest::newRow("no date") << "KOLDOD" << "NULL";
}

void TestResultsList::correctionOverUnusualValues()
{
    // The row is compared with what the server gave, exactly: nothing it holds unchanged may
    // look changed.
    QFETCH(QString, column);
    QFETCH(QString, value);
    addArcherReport(500);
    testserver::adminValue("UPDATE WebResults SET " + column + " = " + value + " WHERE " + mine + " RETURNING 1");
    const QString before = testserver::adminValue("SELECT coalesce(" + column + "::text, '<null>') FROM WebResults WHERE " + mine);
    ListRun run;
    run.correct(500, "SKUZAD=555");
    QCOMPARE(run.box.shown, QStringList{});
    QCOMPARE(stored(), "555/3");
    QCOMPARE(testserver::adminValue("SELECT coalesce(" + column + "::text, '<null>') FROM WebResults WHERE " + mine), before);
}

void TestResultsList::correctionShowsTheStoredRow()
{
    // What the server makes of a correction (here a trigger of the test's own) is what the list
    // shows afterwards, not what was typed.
    struct Rewriter {
        // The constructor and destructor tie the trigger to this case. A failing QCOMPARE returns
        // early, and the destructor still removes the trigger so that it cannot alter the rows of
        // later cases.
        Rewriter()
        {
            testserver::adminValue("CREATE FUNCTION test_rewrite() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                   "BEGIN NEW.REZUVR := 4; NEW.KATNAZ := 'Popravljeno'; RETURN NEW; END $$");
            // The condition lets the trigger act only when the score becomes 1234. The second
            // correction starts from 1234, so its placement of 8 is stored as typed and not turned
            // into 4 again.
            testserver::adminValue("CREATE TRIGGER test_rewrites BEFORE UPDATE ON WebResults FOR EACH ROW "
                                   "WHEN (OLD.SKUZAD <> 1234 AND NEW.SKUZAD = 1234) EXECUTE FUNCTION test_rewrite()");
        }
        ~Rewriter()
        {
            // The trigger goes first, because PostgreSQL refuses to drop a function that a trigger
            // still uses.
            testserver::adminValue("DROP TRIGGER test_rewrites ON WebResults");
            testserver::adminValue("DROP FUNCTION test_rewrite()");
        }
    } rewriter;
    addArcherReport(500);
    {
        // The inner block closes the window before the trigger is dropped. In between, 500/3
        // corrected to 1234 is stored as 1234/4. If the list had kept the placement of 3 it read
        // at first, the second correction would be refused as made over a changed row.
        ListRun run;
        run.correct(500, "SKUZAD=1234");
        QCOMPARE(run.box.shown, QStringList{});
        QCOMPARE(stored(), "1234/4");
        QCOMPARE(run.listed(), "1234/4");
        QCOMPARE(run.cell(1234, "KATNAZ").data().toString(), "Popravljeno");
        // The next correction goes over the row as stored.
        run.correct(1234, "REZUVR=8");
        QCOMPARE(run.box.shown, QStringList{});
        QCOMPARE(stored(), "1234/8");
    }
}

void TestResultsList::heldRow_data()
{
    QTest::addColumn<QString>("action");

    QTest::newRow("correction") << "SKUZAD=555";
    QTest::newRow("row button") << "button";
    QTest::newRow("Del") << "Del";
}

void TestResultsList::heldRow()
{
    // Another member's session holds the row (as an open correction of theirs would): ours
    // waits a moment, then says so in our words and writes nothing; once it is free, again works.
    QFETCH(QString, action);
    addArcherReport(500);
    addArcherReport(700);
    AskingRun run;
    auto* list = run.list();
    // The same steps run twice, first against the held row and then after its release, so the rows
    // are looked up afresh in each run.
    const auto act = [&] {
        if (action == "button") {
            const int column = run.dm.qrySelWebData.fieldIndex("SKUZAD");
            for (int r = 0; r < list->model()->rowCount(); ++r)
                if (list->model()->index(r, column).data().toInt() == 500) {
                    const QModelIndex button = list->model()->index(r, list->model()->columnCount() - 1);
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(button).center());
                }
        } else {
            const int column = run.dm.qrySelWebData.fieldIndex(action == "Del" ? "KOLDOD" : "SKUZAD");
            QModelIndex cell;
            for (int r = 0; r < list->model()->rowCount(); ++r)
                if (list->model()->index(r, run.dm.qrySelWebData.fieldIndex("SKUZAD")).data().toInt() == 500)
                    cell = list->model()->index(r, column);
            QVERIFY(WindowDriver::focus(list));
            list->setCurrentIndex(cell);
            if (action == "Del") {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
                return;
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
            QWidget* editor = QApplication::focusWidget();
            QVERIFY(editor && editor != list);
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, "555");
            QTest::keyClick(editor, Qt::Key_Return);
            // The editor closes through the event loop. A Tab sent before the focus is back would
            // go to the editor and not take the focus out of the list.
            QTRY_COMPARE(QApplication::focusWidget(), list);
            QTest::keyClick(list, Qt::Key_Tab); // leaving the list posts it
        }
    };
    const QString untouched = stored();
    RowHolder other(500);
    act();
    QTRY_COMPARE(run.box.shown.size(), 1);
    QVERIFY2(run.box.shown[0].contains("the record is being changed by another user right now; try again"),
             qPrintable(run.box.shown[0]));
    QCOMPARE(stored(), untouched);
    // The server's own wording about locks must not reach the user.
    QCOMPARE(run.box.shown[0].contains("lock"), false);
    other.release();
    act();
    // The count is still one, so the second attempt brought no further message.
    QCOMPARE(run.box.shown.size(), 1);
    QCOMPARE(stored(), action == "SKUZAD=555" ? "555/3,700/3" : "700/3");
}

void TestResultsList::deleteOfSeveralGoesOnPastARefusal_data()
{
    QTest::addColumn<QString>("other");  // what another member does to the 400 meanwhile
    QTest::addColumn<QString>("left");   // on the server afterwards
    QTest::addColumn<QString>("why");    // in the message beside the 400

    // A confirmed report stays on the server as 400/3 but leaves the list, while a deleted one is
    // gone from both. In each row of this table the 500 and the 700 must be deleted although the
    // 400 before them was refused.
    QTest::newRow("confirmed by the federation") << "confirm" << "400/3" << "changed or deleted by another user";
    QTest::newRow("deleted by another member") << "delete" << "" << "changed or deleted by another user";
    QTest::newRow("held by another member") << "hold" << "400/3" << "being changed by another user right now; try again";
}

void TestResultsList::deleteOfSeveralGoesOnPastARefusal()
{
    QFETCH(QString, other);
    QFETCH(QString, left);
    QFETCH(QString, why);
    // The 400 is first in the list, so it is the first one tried.
    addArcherReport(400, "2012-03-01");
    addArcherReport(500, "2012-05-01");
    addArcherReport(700, "2012-07-01");
    AskingRun run;
    auto* list = run.list();
    QCOMPARE(list->model()->rowCount(), 3);
    QVERIFY(WindowDriver::focus(list));
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(list->selectionModel()->selectedRows().size(), 3);
    // Kept outside the branches so that the row stays held while Del is pressed, and can be
    // released afterwards for the second attempt.
    std::unique_ptr<RowHolder> holder;
    if (other == "confirm")
        testserver::adminValue("UPDATE WebResults SET REZPOT = true WHERE SKUZAD = 400 AND " + mine + " RETURNING 1");
    else if (other == "delete") {
        const db::ConnectionHandle member = testserver::connectClient();
        // There is no BEGIN on this connection, so the deletion is committed at once. The answer
        // of 1 confirms that it took effect before the window tries the same report.
        const db::ResultHandle deleted =
            testserver::exec(member.get(), "SELECT webresults_withdraw(jsonb_build_object('webid', $1::bigint))", {idOf(400)});
        QVERIFY_SQL(deleted.get());
        QCOMPARE(QByteArray(PQgetvalue(deleted.get(), 0, 0)), "1");
    } else
        holder = std::make_unique<RowHolder>(400);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QCOMPARE(run.ask.asked, QStringList{"Delete all selected records?"});
    QCOMPARE(stored(), left);
    // One message covers the whole deletion. It names the refused report by score and placement,
    // with the reason in brackets, and leaves out those that were deleted.
    QCOMPARE(run.box.shown.size(), 1);
    const QString told = run.box.shown[0];
    QVERIFY2(told.startsWith("These reports were not deleted: "), qPrintable(told));
    QVERIFY2(told.contains("Rez 400, Uvr 3 (" + why + ")"), qPrintable(told));
    QVERIFY2(!told.contains("Rez 500") && !told.contains("Rez 700"), qPrintable(told));
    // The list shows what the server holds.
    QCOMPARE(list->model()->rowCount(), other == "hold" ? 1 : 0);
    if (holder) {
        holder->release();
        QVERIFY(WindowDriver::focus(list));
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QCOMPARE(stored(), "");
        QCOMPARE(run.box.shown.size(), 1);
    }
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
    // Return closed the editor but the correction to 444 is still pending. Without this the
    // question would have nothing to post, and the case would pass without testing the shift of
    // rows.
    QCOMPARE(dm.qrySelWebData.isEditing(), true);
    testserver::adminValue("UPDATE WebResults SET REZPOT = true WHERE SKUZAD = 400 AND " + mine + " RETURNING 1");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QCOMPARE(ask.asked, QStringList{"Delete record?"});
    QCOMPARE(scores(), "400,500,700");
    // The order matters. The refusal arises while the question is open, and the second message
    // comes after the OK, when the 400 is found to be gone. The 444 was not stored, and the 500
    // now in row 0 was not deleted.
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
    // The other archer must have two reports, as many as this one. The point that is clicked then
    // lies on a button in either list, so a press carried out after the re-read would delete a
    // report.
    QCOMPARE(othersBefore, "2");
    ListRun run;
    QCOMPARE(run.list()->model()->rowCount(), 2);
    QVERIFY(run.focus(run.card()));
    run.card()->selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(QApplication::focusWidget(), "00100001");
    const QModelIndex button = run.list()->model()->index(0, run.list()->model()->columnCount() - 1);
    QTest::mouseClick(run.list()->viewport(), Qt::LeftButton, {}, run.list()->visualRect(button).center());
    // The other name proves that the list was re-read by the click. The counts below then show
    // that the press deleted nothing from either archer.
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
    // By date the 500 of March comes first. The view's row and the dataset's row are also compared
    // by score, as agreeing on the row number alone would not show that both mean the same report.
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
    // The editor must show nothing for a missing date. If it offered some date instead, the Return
    // below would hand it over and leaving the list would store a day nobody entered.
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
