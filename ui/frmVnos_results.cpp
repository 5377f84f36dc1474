// The archer's unconfirmed reports: the list's refresh, corrections in place and deletions.
#include "ui/frmVnos.h"

#include "data/cardcode.h"
#include "data/dtmVnos.h"
#include "data/unconfirmedcolumns.h"
#include "platform/widgets/buttoncolumn.h"
#include "platform/widgets/datasetmodel.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/questioner.h"
#include "platform/widgets/yearspinbox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <algorithm>

void TfmVnos::wireResultsList()
{
    // The focused row is the current row; leaving a row posts its correction.
    connect(grdRezultati->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
                widgets::guarded(reporter, [this, row = resultRow(current.row())] {
                    postPendingCorrection();
                    dm.qrySelWebData.setCurrentRow(row);
                });
            });
    // Only date, score and placement take the focus.
    connect(grdRezultati->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid() || current.column() == rezultatiButtons->buttonColumn())
                    return;
                const QString field = dm.qrySelWebData.field(current.column()).name;
                for (const UnconfirmedColumn& column : unconfirmedColumns())
                    if (column.takesFocus() && column.field.name.compare(field, Qt::CaseInsensitive) == 0)
                        return;
                const QModelIndex date =
                    current.siblingAtColumn(rezultatiModel->fieldColumn(QStringLiteral("KOLDOD")));
                QMetaObject::invokeMethod(
                    this, [this, date] { grdRezultati->selectionModel()->setCurrentIndex(date, QItemSelectionModel::NoUpdate); },
                    Qt::QueuedConnection);
            });
    connect(grdRezultati, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == rezultatiButtons->buttonColumn())
            widgets::guarded(reporter, [this, row = index.row()] { TVRezultatiBrisanjePropertiesButtonClick(row); });
    });
    // A correction still pending when the focus leaves the list is posted then.
    focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        const auto inList = [this](QWidget* w) { return w && (w == grdRezultati || grdRezultati->isAncestorOf(w)); };
        if (inList(old) && !inList(now))
            widgets::guarded(reporter, [this] { postPendingCorrection(); });
    });
}

void TfmVnos::RefreshUnconfirmedResults()
{
    // A correction still pending is posted before the list is read again; a refusal is shown
    // and the list read all the same.
    if (dm.qrySelWebData.isEditing() && !widgets::guarded(reporter, [this] { dm.qrySelWebData.post(); }))
        dm.qrySelWebData.cancel();
    gbVnosi->setTitle(QStringLiteral("Nepotrjeni rezultati v letu ") + seLeto->yearText() + QStringLiteral(" za ") +
                      lblDBPriimekIme->text() + QStringLiteral(" v disciplini ") + lcbDisciplina->shownText());
    auto& q = dm.qrySelWebData;
    q.setParamText(QStringLiteral("Let"), seLeto->yearText());
    q.setParamText(QStringLiteral("Dis"), dm.qryPanoge.fieldText(QStringLiteral("LpaSif")));
    const CardCode card = cardCode();
    q.setParamText(QStringLiteral("Klu"), card.club());
    q.setParamText(QStringLiteral("Cla"), card.member());
    q.close();
    q.execute();
}

void TfmVnos::changeList(const std::function<void()>& change)
{
    // A refused edit or delete loses nothing silently: the list then shows what the server holds.
    try {
        change();
    } catch (...) {
        dm.qrySelWebData.cancel();
        widgets::guarded(reporter, [this] { RefreshUnconfirmedResults(); });
        throw;
    }
}

void TfmVnos::postPendingCorrection()
{
    if (dm.qrySelWebData.isEditing())
        changeList([this] { dm.qrySelWebData.post(); });
}

int TfmVnos::resultRow(int viewRow) const
{
    return rezultatiSorted->mapToSource(rezultatiSorted->index(viewRow, 0)).row();
}

void TfmVnos::focusResultRow(int viewRow)
{
    const QModelIndex date = rezultatiButtons->index(viewRow, rezultatiModel->fieldColumn(QStringLiteral("KOLDOD")));
    grdRezultati->setCurrentIndex(date);
    postPendingCorrection();
    dm.qrySelWebData.setCurrentRow(resultRow(viewRow));
}

void TfmVnos::TVRezultatiBrisanjePropertiesButtonClick(int row)
{
    focusResultRow(row);
    changeList([this] { dm.qrySelWebData.deleteCurrent(); });
    RefreshCalendar();
}

void TfmVnos::deleteFocusedRows()
{
    std::vector<int> rows;
    for (const QModelIndex& index : grdRezultati->selectionModel()->selectedRows())
        rows.push_back(resultRow(index.row()));
    if (rows.empty() && dm.qrySelWebData.currentRow() >= 0)
        rows.push_back(dm.qrySelWebData.currentRow());
    if (rows.empty())
        return;
    const QString question =
        rows.size() > 1 ? QStringLiteral("Delete all selected records?") : QStringLiteral("Delete record?");
    if (!questioner->confirm(question))
        return;
    postPendingCorrection();
    std::sort(rows.rbegin(), rows.rend());
    changeList([this, rows] {
        for (int row : rows) {
            dm.qrySelWebData.setCurrentRow(row);
            dm.qrySelWebData.deleteCurrent();
        }
    });
}

bool TfmVnos::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grdRezultati && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // An open editor has the keys itself: this is the list's own Del.
        if (key->key() == Qt::Key_Delete &&
            (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::ControlModifier)) {
            widgets::guarded(reporter, [this] { deleteFocusedRows(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfmVnos::closeEvent(QCloseEvent* event)
{
    // An open editor hands over its value, and the correction is posted before the window goes.
    if (QWidget* focused = QApplication::focusWidget(); focused && grdRezultati->isAncestorOf(focused))
        grdRezultati->setFocus();
    widgets::guarded(reporter, [this] { postPendingCorrection(); });
    QMainWindow::closeEvent(event);
}

