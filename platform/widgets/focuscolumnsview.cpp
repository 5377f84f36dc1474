/*
 * Keeps the table's current cell on the chosen columns. Keyboard moves go through moveCursor, and
 * other changes of the current cell through the selection model that setModel installs; both rely
 * on nearestStop and stopFrom, which measure in on-screen positions, so moved columns count where
 * they are seen. Tab in an open editor closes it and passes the focus on instead of opening the
 * next cell.
 */
#include "platform/widgets/focuscolumnsview.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace widgets {

namespace {

// Every way the current cell is set (a click, a drag, the program) ends on a stop, at once: no
// queued correction that could outlive a re-read of the model.
class StopSelectionModel : public QItemSelectionModel {
public:
    StopSelectionModel(QAbstractItemModel* model, const FocusColumnsView* view)
        : QItemSelectionModel(model, const_cast<FocusColumnsView*>(view)), view_(view)
    {
    }
    void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override
    {
        // The command goes along with the moved index, so whatever it selects is the stop and not
        // the cell asked for.
        QItemSelectionModel::setCurrentIndex(view_->nearestStop(index), command);
    }

private:
    const FocusColumnsView* view_;
};

} // namespace

FocusColumnsView::FocusColumnsView(QWidget* parent) : QTableView(parent)
{
    // With this on, the base view would use Tab to move between cells, and the focus step in
    // closeEditor would not leave the view.
    setTabKeyNavigation(false);
}

void FocusColumnsView::setFocusColumns(QList<int> columns)
{
    columns_ = std::move(columns);
    // Setting the same cell again sends it through the selection model, which moves it to a stop;
    // NoUpdate leaves the selection alone. Without a model the current index is invalid, so the
    // selection model is not touched.
    if (const QModelIndex current = currentIndex(); current.isValid() && !isFocusColumn(current.column()))
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}

bool FocusColumnsView::isFocusColumn(int column) const
{
    return columns_.isEmpty() || columns_.contains(column);
}

void FocusColumnsView::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    // Not shared with any other view: the one the base made goes.
    QItemSelectionModel* made = selectionModel();
    setSelectionModel(new StopSelectionModel(model, this));
    // Deleted only after its replacement is in place, since the view uses it until then.
    delete made;
}

int FocusColumnsView::stopFrom(int column, int step) const
{
    const QHeaderView* header = horizontalHeader();
    // The first position tried is the neighbour, so the starting column is never its own result.
    for (int v = header->visualIndex(column) + step; v >= 0 && v < header->count(); v += step) {
        const int c = header->logicalIndex(v);
        if (!isColumnHidden(c) && isFocusColumn(c))
            return c;
    }
    return -1;
}

QModelIndex FocusColumnsView::nearestStop(const QModelIndex& index) const
{
    if (!index.isValid() || isFocusColumn(index.column()))
        return index;
    const QHeaderView* header = horizontalHeader();
    const int at = header->visualIndex(index.column());
    // Distances are in screen positions, hidden columns included: with stops at 0 and 4, position
    // 3 goes to 4, and position 2, a tie, goes to 0.
    const int before = stopFrom(index.column(), -1);
    const int after = stopFrom(index.column(), 1);
    if (before < 0 && after < 0)
        return index;
    // A tie goes to the one before: a row's first stop is its key.
    if (after < 0 || (before >= 0 && at - header->visualIndex(before) <= header->visualIndex(after) - at))
        return index.siblingAtColumn(before);
    return index.siblingAtColumn(after);
}

QModelIndex FocusColumnsView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    if ((action == MoveLeft || action == MoveRight) && current.isValid()) {
        // Logical positions grow leftwards in a right-to-left layout, so there a move to the right
        // steps by -1.
        const int step = (action == MoveRight) != isRightToLeft() ? 1 : -1;
        const int c = stopFrom(current.column(), step);
        return c < 0 ? current : current.siblingAtColumn(c);
    }
    // Up, Down, Home and the like come from the base, which knows nothing of stops and may land
    // between them.
    return nearestStop(QTableView::moveCursor(action, modifiers));
}

void FocusColumnsView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (hint != QAbstractItemDelegate::EditNextItem && hint != QAbstractItemDelegate::EditPreviousItem) {
        QTableView::closeEditor(editor, hint);
        return;
    }
    // NoHint closes the editor without opening another. It must close first, so that the focus
    // step starts from the view and not from the editor.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    QTableView::focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
}

} // namespace widgets
