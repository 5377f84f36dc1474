// The calendar: year and discipline changes, the calendar's refresh and its focused row, Info.
#include "ui/frmVnos.h"

#include "data/dtmVnos.h"
#include "platform/widgets/datasetmodel.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/yearspinbox.h"
#include "ui/frmVnosAbout.h"

#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <utility>

// Ties the list and the dataset together in both directions. Needs the list's model to be set, and
// the listener's number is kept because the destructor removes it.
void TfmVnos::wireCalendar()
{
    // The user's focus moves the calendar's current row.
    connect(grdKoledar->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
                // The view counts the proxy's rows, the dataset its own, so the row is mapped
                // first.
                const int row = koledarSorted->mapToSource(current).row();
                widgets::guarded(reporter, [this, row] { dm.qryKoledar.setCurrentRow(row); });
            });
    // The current row, however it moved, is the focused row of the list.
    calendarListener = dm.qryKoledar.addListener([this](db::Dataset::Change) { calendarRowMoved(); });
}

void TfmVnos::calendarRowMoved()
{
    const int row = dm.qryKoledar.currentRow();
    {
        // Without the blocker, setting the focus here would fire currentRowChanged and send the
        // row back to the dataset. It also silences the view, hence the explicit scrollTo() and,
        // after the block, the viewport update.
        const QSignalBlocker block(grdKoledar->selectionModel());
        if (row < 0) {
            grdKoledar->selectionModel()->clear();
        } else {
            const QModelIndex index = koledarSorted->mapFromSource(koledarModel->index(row, 0));
            grdKoledar->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            grdKoledar->scrollTo(index);
        }
    }
    grdKoledar->viewport()->update();
    TVKoledarFocusedRecordChanged();
}

// Sends the calendar's and the list's reads ahead, saves the choices, then hands each refresh its
// handle. std::exchange empties the start-up handle, so it serves one change and is not used
// again.
void TfmVnos::seLetoPropertiesChange()
{
    const db::Session::Action action(dm.DBISAMSession);
    SelectedYear = seLeto->yearText();
    // At the first showing its reads went ahead at start-up.
    const ReportEntry::SelectionAhead ahead = entry.sendAheadSelection(
        SelectedYear, SelectedDiscipline, shownListing(), std::exchange(showAhead.year, {}));
    SaveYearAndDiscipline();
    RefreshCalendar(ahead.calendar);
    RefreshUnconfirmedResults(ahead.list);
}

void TfmVnos::lcbDisciplinaPropertiesChange()
{
    const db::Session::Action action(dm.DBISAMSession);
    // The code comes from the dataset's current record, not from the name the box shows.
    SelectedDiscipline = dm.qryPanoge.fieldText(QStringLiteral("LpaSif"));
    const ReportEntry::SelectionAhead ahead = entry.sendAheadSelection(
        SelectedYear, SelectedDiscipline, shownListing(), std::exchange(showAhead.discipline, {}));
    SaveYearAndDiscipline();
    RefreshCalendar(ahead.calendar);
    RefreshUnconfirmedResults(ahead.list);
}

void TfmVnos::RefreshCalendar(const db::Ahead& ahead)
{
    entry.readCalendar(SelectedYear, SelectedDiscipline, ahead);
    const auto& koledar = dm.qryKoledar;
    // Cleared first, so an empty calendar leaves no title of an earlier competition behind.
    setWindowTitle(QString());
    if (koledar.recordCount() > 0)
        setWindowTitle(koledar.fieldText(QStringLiteral("KolDOd")) + QStringLiteral(": ") +
                       koledar.fieldText(QStringLiteral("KolKra")));
}

void TfmVnos::TVKoledarFocusedRecordChanged()
{
    setWindowTitle(dm.qryKoledar.fieldText(QStringLiteral("KolDOd")) + QStringLiteral(": ") +
                   dm.qryKoledar.fieldText(QStringLiteral("KolKra")));
}

// Does nothing until setAboutWindow() has been given a window; otherwise returns once that window
// is closed.
void TfmVnos::btnInfoClick()
{
    if (fmVnosAbout)
        fmVnosAbout->showOver(this);
}
