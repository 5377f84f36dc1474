/*
 * Adds a column that the source model knows nothing of. The overrides single it out and answer for
 * it here, and leave the other columns to QIdentityProxyModel, which maps positions one to one.
 * Cells of the added column have no source index, so whoever maps one must expect an invalid
 * result.
 */
#include "platform/widgets/buttoncolumn.h"

namespace widgets {

ButtonColumnProxy::ButtonColumnProxy(QIcon glyph, QString hint, QString headerHint, QObject* parent)
    : QIdentityProxyModel(parent), glyph_(std::move(glyph)), hint_(std::move(hint)), headerHint_(std::move(headerHint))
{
}

int ButtonColumnProxy::columnCount(const QModelIndex& parent) const
{
    // A source of 4 columns gives 5 here, the button's being number 4. Without a source there are
    // no columns at all, not a lone button.
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount() + 1;
}

QModelIndex ButtonColumnProxy::index(int row, int column, const QModelIndex& parent) const
{
    // The base class would ask the source for this index, and the source has no such column.
    if (column == buttonColumn() && !parent.isValid() && row >= 0 && row < rowCount())
        return createIndex(row, column);
    return QIdentityProxyModel::index(row, column, parent);
}

QModelIndex ButtonColumnProxy::parent(const QModelIndex& child) const
{
    if (child.isValid() && child.column() == buttonColumn())
        return {};
    return QIdentityProxyModel::parent(child);
}

QModelIndex ButtonColumnProxy::sibling(int row, int column, const QModelIndex& idx) const
{
    // Goes through index because the base class would look for the sibling in the source, where
    // the button column cannot be found.
    return index(row, column, idx.parent());
}

QModelIndex ButtonColumnProxy::mapToSource(const QModelIndex& proxyIndex) const
{
    if (proxyIndex.isValid() && proxyIndex.column() == buttonColumn())
        return {};
    return QIdentityProxyModel::mapToSource(proxyIndex);
}

QVariant ButtonColumnProxy::data(const QModelIndex& index, int role) const
{
    if (index.isValid() && index.column() == buttonColumn()) {
        switch (role) {
        case Qt::DecorationRole:
            return glyph_;
        case Qt::ToolTipRole:
            return hint_;
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        default:
            return {};
        }
    }
    return QIdentityProxyModel::data(index, role);
}

QVariant ButtonColumnProxy::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == buttonColumn()) {
        if (role == Qt::ToolTipRole)
            return headerHint_;
        return {};
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

Qt::ItemFlags ButtonColumnProxy::flags(const QModelIndex& index) const
{
    // Enabled so that it reacts to the mouse, but not selectable or editable.
    if (index.isValid() && index.column() == buttonColumn())
        return Qt::ItemIsEnabled;
    return QIdentityProxyModel::flags(index);
}

} // namespace widgets
