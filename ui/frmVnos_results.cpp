// The archer's unconfirmed reports: the list's refresh, corrections in place and deletions.
#include "ui/frmVnos.h"

#include "data/cardcode.h"
#include "data/dtmVnos.h"
#include "data/unconfirmedcolumns.h"
#include "platform/db/error.h"
#include "platform/widgets/buttoncolumn.h"
#include "platform/widgets/datasetmodel.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/lookupcombobox.h"
#include "platform/widgets/maskededit.h"
#include "platform/widgets/questioner.h"
#include "platform/widgets/serverwait.h"
#include "platform/widgets/yearspinbox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>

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
    // After a re-read the view's focus shows the dataset's current row, so that what Del acts
    // on is the row the user sees focused.
    connect(rezultatiModel, &QAbstractItemModel::modelReset, this, [this] {
        const int row = dm.qrySelWebData.currentRow();
        if (row < 0)
            return;
        const int shown = rezultatiSorted->mapFromSource(rezultatiModel->index(row, 0)).row();
        const QModelIndex date =
            rezultatiButtons->index(shown, rezultatiModel->fieldColumn(QStringLiteral("KOLDOD")));
        const QSignalBlocker block(grdRezultati->selectionModel());
        grdRezultati->selectionModel()->setCurrentIndex(date, QItemSelectionModel::NoUpdate);
    });
    // A delete button deletes the row that was under the pointer when it was pressed; a press
    // whose focus change read the list anew (leaving the card-code box) aimed at another list.
    grdRezultati->viewport()->installEventFilter(this);
    connect(grdRezultati, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() != rezultatiButtons->buttonColumn())
            return;
        const QVariantList key = dm.qrySelWebData.rowKey(resultRow(index.row()));
        if (key.isEmpty() || key != pressedKey)
            return;
        pressedKey.clear();
        widgets::guarded(reporter, [this, row = index.row()] { TVRezultatiBrisanjePropertiesButtonClick(row); });
    });
    // A correction still pending when the focus leaves the list is posted then.
    focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        const auto inList = [this](QWidget* w) { return w && (w == grdRezultati || grdRezultati->isAncestorOf(w)); };
        if (inList(old) && !inList(now))
            widgets::guarded(reporter, [this] { postPendingCorrection(); });
    });
}

ReportEntry::Listing TfmVnos::shownListing() const
{
    return entry.listing(seLeto->yearText(), cardCode());
}

void TfmVnos::RefreshUnconfirmedResults(const db::Ahead& ahead)
{
    // A correction still pending is posted before the list is read again; a refusal is shown
    // and the list read all the same.
    if (entry.isCorrecting() && !widgets::guarded(reporter, [this] { entry.postCorrection(); }))
        entry.cancelCorrection();
    gbVnosi->setTitle(QStringLiteral("Nepotrjeni rezultati v letu ") + seLeto->yearText() + QStringLiteral(" za ") +
                      lblDBPriimekIme->text() + QStringLiteral(" v disciplini ") + lcbDisciplina->shownText());
    entry.readList(shownListing(), ahead);
    // A press that moved the focus out of the card-code box reads the list before the press
    // itself arrives; the mark lasts only while that press is being handled.
    if (QApplication::mouseButtons() != Qt::NoButton) {
        listReadDuringPress = true;
        QTimer::singleShot(0, this, [this] { listReadDuringPress = false; });
    }
}

void TfmVnos::changeList(const std::function<void()>& change)
{
    // A refused edit or delete loses nothing silently: the list then shows what the server holds.
    try {
        change();
    } catch (...) {
        entry.cancelCorrection();
        widgets::guarded(reporter, [this] { RefreshUnconfirmedResults(); });
        throw;
    }
}

void TfmVnos::postPendingCorrection()
{
    if (entry.isCorrecting())
        changeList([this] { entry.postCorrection(); });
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
}

void TfmVnos::TVRezultatiBrisanjePropertiesButtonClick(int row)
{
    const db::Session::Action action(dm.DBISAMSession);
    // Focusing the row posts a pending correction, which may read the list anew: the row is
    // found again by its key.
    const QVariantList key = dm.qrySelWebData.rowKey(resultRow(row));
    focusResultRow(row);
    entry.requireListed(key);
    // The calendar's re-read goes with the delete.
    db::Ahead calendar;
    changeList([&] { calendar = entry.deleteReport(key, ReportEntry::Selection{SelectedYear, SelectedDiscipline}); });
    RefreshCalendar(calendar);
}

void TfmVnos::deleteFocusedRows()
{
    // The rows are taken by key now: answering the question may post a correction and read
    // the list anew, and positions would then name other reports.
    std::vector<QVariantList> keys;
    for (const QModelIndex& index : grdRezultati->selectionModel()->selectedRows())
        keys.push_back(dm.qrySelWebData.rowKey(resultRow(index.row())));
    if (keys.empty() && grdRezultati->currentIndex().isValid())
        keys.push_back(dm.qrySelWebData.rowKey(resultRow(grdRezultati->currentIndex().row())));
    std::erase_if(keys, [](const QVariantList& key) { return key.isEmpty(); });
    if (keys.empty())
        return;
    const QString question =
        keys.size() > 1 ? QStringLiteral("Delete all selected records?") : QStringLiteral("Delete record?");
    if (!questioner->confirm(question))
        return;
    postPendingCorrection();
    deleteRows(keys);
}

void TfmVnos::deleteRows(const std::vector<QVariantList>& keys)
{
    if (keys.size() == 1) {
        entry.requireListed(keys.front());
        changeList([&] { entry.deleteReport(keys.front()); });
        return;
    }
    // One refused report leaves the others to go: each is tried, and the refused ones named.
    ReportEntry::Deleted deleted;
    changeList([&] { deleted = entry.deleteReports(keys); });
    QStringList told;
    if (deleted.gone > 0)
        told << QStringLiteral("%1 of the selected reports are no longer listed and were not deleted").arg(deleted.gone);
    if (!deleted.refused.isEmpty()) {
        // What another user did is shown as well.
        RefreshUnconfirmedResults();
        told << QStringLiteral("These reports were not deleted: ") + deleted.refused.join(QStringLiteral("; "));
    }
    if (!told.isEmpty())
        throw db::Error(db::Error::Statement, told.join(u'\n'));
}

bool TfmVnos::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grdRezultati->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = grdRezultati->indexAt(mouse->position().toPoint());
        pressedKey = listReadDuringPress || !index.isValid() ? QVariantList()
                                                             : dm.qrySelWebData.rowKey(resultRow(index.row()));
        listReadDuringPress = false;
    }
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
    // Closed while the server is awaited: the wait is cancelled, its handler ends as after a lost
    // reply, and then the window closes as always. Inside the close's own settle the cancel is
    // enough: that close goes on.
    if (serverWait->waiting()) {
        event->ignore();
        if (closing) {
            serverWait->cancel();
        } else if (!serverWait->cancellingAll()) {
            serverWait->cancelAll();
            widgets::afterHandlers(this, [this] {
                serverWait->stopCancelling();
                close();
            });
        }
        return;
    }
    closing = true;
    const auto notClosing = qScopeGuard([this] { closing = false; });
    // An open editor hands over its value, and the correction is posted before the window goes.
    if (QWidget* focused = QApplication::focusWidget(); focused && grdRezultati->isAncestorOf(focused))
        grdRezultati->setFocus();
    widgets::guarded(reporter, [this] { postPendingCorrection(); });
    if (!settleBeforeClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

