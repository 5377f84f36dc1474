#include "platform/widgets/datasetmodel.h"

namespace widgets {

DatasetModel::DatasetModel(db::Dataset& dataset, QObject* parent) : QAbstractTableModel(parent), dataset_(dataset)
{
    rows_ = dataset_.recordCount();
    columns_ = dataset_.fieldCount();
    // The dataset has already changed when it tells: a reset is the honest signal.
    listener_ = dataset_.addListener([this](db::Dataset::Change change) {
        if (change == db::Dataset::Change::Scrolled)
            return;
        beginResetModel();
        rows_ = dataset_.recordCount();
        columns_ = dataset_.fieldCount();
        endResetModel();
    });
}

DatasetModel::~DatasetModel()
{
    dataset_.removeListener(listener_);
}

int DatasetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int DatasetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns_;
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const
{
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
        return look == columnLooks_.constEnd() ? QVariant() : QVariant(int(look->second | Qt::AlignVCenter));
    }
    default:
        return {};
    }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columns_) {
        const QString name = dataset_.field(section).name;
        const auto look = columnLooks_.constFind(name.toLower());
        return look == columnLooks_.constEnd() ? name : look->first;
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace widgets

namespace widgets {

void DatasetModel::setColumn(const QString& field, const QString& caption, Qt::Alignment alignment)
{
    columnLooks_.insert(field.toLower(), {caption, alignment});
    const int column = fieldColumn(field);
    if (column >= 0)
        emit headerDataChanged(Qt::Horizontal, column, column);
}

} // namespace widgets
