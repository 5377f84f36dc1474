#pragma once

#include "platform/db/dataset.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>

namespace widgets {

class ErrorReporter;

// A dataset's shown fields and rows for views: the display role is the field's text, the edit
// role its typed value (for sorting).
class DatasetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DatasetModel(db::Dataset& dataset, QObject* parent = nullptr);
    ~DatasetModel() override;

    db::Dataset& dataset() const { return dataset_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    int fieldColumn(const QString& field) const { return dataset_.fieldIndex(field); }
    // How a field's column is headed and its cells aligned.
    void setColumn(const QString& field, const QString& caption, Qt::Alignment alignment,
                   const QString& hint = {});
    // Which fields can be edited in place.
    void setEditable(const QStringList& editable);
    void setReporter(ErrorReporter* reporter) { reporter_ = reporter; }
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    db::Dataset& dataset_;
    int listener_;
    int rows_ = 0;
    int columns_ = 0;
    QHash<QString, std::pair<QString, Qt::Alignment>> columnLooks_; // by field name, lower case
    QHash<QString, QString> hints_;
    QSet<QString> editable_;
    ErrorReporter* reporter_ = nullptr;
};

} // namespace widgets
