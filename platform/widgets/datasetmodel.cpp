/*
 * Presents a dataset as a flat table for Qt's views. The dataset's listener drives it: a change
 * becomes a dataChanged signal or a reset, and the row and column counts are copies renewed only
 * within a reset. Edits go the other way, from setData to the dataset's editField. Looks, hints
 * and editable fields are kept by lower-case field name, not by column, so they outlast a reset
 * that moves the columns.
 */
#include "platform/widgets/datasetmodel.h"

#include "platform/widgets/errorbox.h"

namespace widgets {

DatasetModel::DatasetModel(db::Dataset& dataset, QObject* parent) : QAbstractTableModel(parent), dataset_(dataset)
{
    rows_ = dataset_.recordCount();
    columns_ = dataset_.fieldCount();
    // The dataset has already changed when it tells: a reset is the honest signal.
    listener_ = dataset_.addListener([this](db::Dataset::Change change) {
        // Moving to another row changes no cell, so the views have nothing to redraw.
        if (change == db::Dataset::Change::Scrolled)
            return;
        // An empty table has no corner cells to name in the signal, so it takes the reset below
        // instead.
        if (change == db::Dataset::Change::ValuesChanged && rows_ > 0 && columns_ > 0) {
            emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
            return;
        }
        beginResetModel();
        rows_ = dataset_.recordCount();
        columns_ = dataset_.fieldCount();
        endResetModel();
    });
}

DatasetModel::~DatasetModel()
{
    // The listener holds this object's address; left in place, the next change would call into a
    // destroyed model.
    dataset_.removeListener(listener_);
}

int DatasetModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : rows_;
}

int DatasetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns_;
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const
{
    // Refuses an index outside the present counts, such as one kept from before a reset, before
    // the dataset is asked.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const QVariant value = dataset_.value(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
        return db::Dataset::displayText(value, dataset_.field(index.column()).type);
    case Qt::EditRole:
        return value;
    case Qt::TextAlignmentRole: {
        const auto look = columnLooks_.constFind(dataset_.field(index.column()).name.toLower());
        // Without a look the invalid value leaves the alignment to the view.
        return look == columnLooks_.constEnd() ? QVariant() : QVariant(int(look->second | Qt::AlignVCenter));
    }
    default:
        return {};
    }
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return f;
    const QString name = dataset_.field(index.column()).name.toLower();
    // Both must hold: the field was named in setEditable, and the dataset allows editing at this
    // moment.
    if (editable_.contains(name) && dataset_.canEdit())
        f |= Qt::ItemIsEditable;
    return f;
}

bool DatasetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // An invalid index carries no editable flag, so it is refused here too, before its column is
    // used.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const QString field = dataset_.field(index.column()).name;
    const bool done = runUserHandler(reporter_, [&] { dataset_.editField(index.row(), field, value); });
    // The whole row is announced, so that other values changed along with the edited one are
    // redrawn too.
    if (done)
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columns_ - 1));
    return done;
}

void DatasetModel::setEditable(const QStringList& editable)
{
    // The new list replaces the former one. In lower case, "Total" also matches a field named
    // TOTAL.
    editable_.clear();
    for (const QString& f : editable)
        editable_.insert(f.toLower());
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns_) {
        const QString name = dataset_.field(section).name;
        const auto look = columnLooks_.constFind(name.toLower());
        return look == columnLooks_.constEnd() ? name : look->first;
    }
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section >= 0 && section < columns_) {
        const auto look = columnLooks_.constFind(dataset_.field(section).name.toLower());
        return look == columnLooks_.constEnd() ? QVariant() : QVariant(int(look->second | Qt::AlignVCenter));
    }
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section >= 0 && section < columns_) {
        const auto hint = hints_.constFind(dataset_.field(section).name.toLower());
        return hint == hints_.constEnd() ? QVariant() : QVariant(*hint);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace widgets

namespace widgets {

void DatasetModel::setColumn(const QString& field, const QString& caption, Qt::Alignment alignment,
                             const QString& hint)
{
    // Stored even when the present result lacks the field, for a later reset may bring it; a
    // second call for a field replaces its look.
    columnLooks_.insert(field.toLower(), {caption, alignment});
    if (!hint.isEmpty())
        hints_.insert(field.toLower(), hint);
    const int column = fieldColumn(field);
    // Views read the heading again only when told; a field without a column has none to redraw.
    if (column >= 0)
        emit headerDataChanged(Qt::Horizontal, column, column);
}

} // namespace widgets
