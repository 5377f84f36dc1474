#pragma once

#include <QLabel>

namespace db {
class Dataset;
}

namespace widgets {

// A label showing one field of its dataset's current row.
class DataLabel : public QLabel {
    Q_OBJECT
public:
    explicit DataLabel(QWidget* parent = nullptr);
    ~DataLabel() override;

    void bind(db::Dataset& dataset, const QString& field);

private:
    void refresh();

    db::Dataset* dataset_ = nullptr;
    QString field_;
    int listener_ = 0;
};

} // namespace widgets
