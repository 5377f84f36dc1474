#include "platform/widgets/datalabel.h"

#include "platform/db/dataset.h"

namespace widgets {

DataLabel::DataLabel(QWidget* parent) : QLabel(parent)
{
    // Field values are data: a text that looks like markup must show as it is stored.
    setTextFormat(Qt::PlainText);
}

DataLabel::~DataLabel()
{
    if (dataset_)
        dataset_->removeListener(listener_);
}

void DataLabel::bind(db::Dataset& dataset, const QString& field)
{
    if (dataset_)
        dataset_->removeListener(listener_);
    dataset_ = &dataset;
    field_ = field;
    listener_ = dataset.addListener([this](db::Dataset::Change) { refresh(); });
    refresh();
}

void DataLabel::refresh()
{
    // A field the open result lacks shows nothing rather than failing the change that moved it.
    const bool known = !dataset_->isOpen() || dataset_->fieldIndex(field_) >= 0;
    setText(known ? dataset_->fieldText(field_) : QString());
}

} // namespace widgets
