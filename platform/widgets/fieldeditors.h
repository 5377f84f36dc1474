#pragma once

#include <QMap>
#include <QStyledItemDelegate>

namespace widgets {

// In-place editors by column: a date editor, or a whole number within bounds without spin
// buttons. Neither can leave the cell empty.
class FieldEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setDateEditor(int column) { editors_[column] = {true, 0, 0}; }
    void setIntegerEditor(int column, int minimum, int maximum) { editors_[column] = {false, minimum, maximum}; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    struct Editor {
        bool date;
        int minimum;
        int maximum;
    };
    QMap<int, Editor> editors_;
};

} // namespace widgets
