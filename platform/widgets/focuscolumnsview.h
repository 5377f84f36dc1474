#pragma once

#include <QList>
#include <QTableView>

namespace widgets {

// A table view whose cursor stops only on some of its columns: the arrow keys skip the others
// in the direction of travel, and a click on one of them focuses the nearest stop of its row.
// Tab and Shift+Tab leave the view (an open editor hands its value over first), so the view is
// one stop of its window's focus order.
class FocusColumnsView : public QTableView {
    Q_OBJECT
public:
    explicit FocusColumnsView(QWidget* parent = nullptr);

    // Logical columns of the model; until set, every column is a stop.
    void setFocusColumns(QList<int> columns);
    bool isFocusColumn(int column) const;

    void setModel(QAbstractItemModel* model) override;

    // The cell of index's row nearest to it that is a stop (index itself when it is one).
    QModelIndex nearestStop(const QModelIndex& index) const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // The next shown stop from column (logical) in steps of step on screen; -1 when none.
    int stopFrom(int column, int step) const;

    QList<int> columns_;
};

} // namespace widgets
