/*
 * Declares a proxy model that shows a flat source with one column added after its own; the place
 * of that column is worked out by buttonColumn and not stored.
 */
#pragma once

#include <QIcon>
#include <QIdentityProxyModel>

namespace widgets {

// A model's columns and one more at the end: a glyph button on every row, never text.
class ButtonColumnProxy : public QIdentityProxyModel {
    Q_OBJECT
public:
    ButtonColumnProxy(QIcon glyph, QString hint, QString headerHint, QObject* parent = nullptr);

    // Source columns 0 to 3 put the button at 4. It follows the source's current count, so a reset
    // with other fields moves it without further work.
    int buttonColumn() const { return sourceModel() ? sourceModel()->columnCount() : 0; }
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;

private:
    QIcon glyph_;
    QString hint_;
    QString headerHint_;
};

} // namespace widgets
