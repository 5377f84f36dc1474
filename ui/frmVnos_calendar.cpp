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

void TfmVnos::wireCalendar()
{
    // The user's focus moves the calendar's current row.
    connect(grdKoledar->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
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

void TfmVnos::seLetoPropertiesChange()
{
    const db::Session::Action action(dm.DBISAMSession);
    SelectedYear = seLeto->yearText();
    // At the first showing its reads went ahead at start-up.
    std::vector<db::Ahead> ahead = std::exchange(showAhead.year, {});
    dm.DBISAMSession.sendAhead({calendarRead(dm, SelectedYear, SelectedDiscipline), shownListRead()}, ahead);
    SaveYearAndDiscipline();
    RefreshCalendar(ahead[0]);
    RefreshUnconfirmedResults(ahead[1]);
}

void TfmVnos::lcbDisciplinaPropertiesChange()
{
    const db::Session::Action action(dm.DBISAMSession);
    SelectedDiscipline = dm.qryPanoge.fieldText(QStringLiteral("LpaSif"));
    std::vector<db::Ahead> ahead = std::exchange(showAhead.discipline, {});
    dm.DBISAMSession.sendAhead({calendarRead(dm, SelectedYear, SelectedDiscipline), shownListRead()}, ahead);
    SaveYearAndDiscipline();
    RefreshCalendar(ahead[0]);
    RefreshUnconfirmedResults(ahead[1]);
}

db::Request TfmVnos::calendarRead(TdmVnos& dm, const QString& year, const QString& discipline)
{
    dm.qryKoledar.setParamText(QStringLiteral("LET"), year);
    dm.qryKoledar.setParamText(QStringLiteral("DIS"), discipline);
    return dm.qryKoledar.request();
}

void TfmVnos::RefreshCalendar(const db::Ahead& ahead)
{
    auto& koledar = dm.qryKoledar;
    koledar.close();
    calendarRead(dm, SelectedYear, SelectedDiscipline);
    koledar.execute(ahead);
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

void TfmVnos::btnInfoClick()
{
    if (fmVnosAbout)
        fmVnosAbout->showOver(this);
}
