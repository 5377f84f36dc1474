#include "platform/widgets/lookupcombobox.h"

#include "platform/db/dataset.h"
#include "platform/widgets/datasetmodel.h"
#include "platform/widgets/errorbox.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QItemSelectionModel>

namespace widgets {

LookupComboBox::LookupComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!quiet_)
            userChose(index);
    });
}

LookupComboBox::~LookupComboBox() = default;

void LookupComboBox::setDataset(db::Dataset& dataset, const QString& displayField)
{
    dataset_ = &dataset;
    model_ = new DatasetModel(dataset, this);
    const QSignalBlocker block(this);
    setModel(model_);
    // The field's column is known once the dataset has its fields; declared fields count too.
    const auto column = [this, displayField] { return qMax(0, dataset_->fieldIndex(displayField)); };
    setModelColumn(column());
    setCurrentIndex(-1);
    // A new result or filter shows the same text where the list still holds it, and runs nothing.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { quiet_ = true; });
    connect(model_, &QAbstractItemModel::modelReset, this, [this, column] {
        setModelColumn(column());
        restoreShown();
        quiet_ = false;
    });
    connect(view(), &QAbstractItemView::entered, this, [this](const QModelIndex& index) {
        if (index.isValid())
            dataset_->setCurrentRow(index.row());
    });
    connect(view()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                if (view()->isVisible() && index.isValid())
                    dataset_->setCurrentRow(index.row());
            });
}

void LookupComboBox::restoreShown()
{
    // What the box shows is the dataset's current row, so what is shown is what is stored.
    const QSignalBlocker block(this);
    if (dataset_ && !dataset_->isOpen())
        awaitingChoice_ = true;
    int found = -1;
    for (int i = 0; i < count() && found < 0; ++i)
        if (itemText(i) == shown_)
            found = i;
    if (found >= 0) {
        // The entry shown is still listed: it stays chosen.
        setCurrentIndex(found);
        if (dataset_)
            dataset_->setCurrentRow(found);
        return;
    }
    // It is gone: the current row is shown instead, also once an emptied list holds rows again.
    // Only a dataset opened anew shows nothing until the first choice, which then runs the
    // change handling.
    const int row = awaitingChoice_ || !dataset_ ? -1 : dataset_->currentRow();
    setCurrentIndex(row);
    shown_ = row >= 0 ? itemText(row) : QString();
}

void LookupComboBox::userChose(int index)
{
    if (index >= 0 && dataset_)
        dataset_->setCurrentRow(index);
    const QString text = index >= 0 ? itemText(index) : QString();
    if (text == shown_)
        return;
    shown_ = text;
    awaitingChoice_ = false;
    runUserHandler(reporter_, onChange_);
}

void LookupComboBox::setShownText(const QString& text)
{
    if (text == shown_)
        return;
    int found = -1;
    for (int i = 0; i < count() && found < 0; ++i)
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            found = i;
    if (found < 0)
        return;
    {
        const QSignalBlocker block(this);
        setCurrentIndex(found);
    }
    shown_ = itemText(found);
    awaitingChoice_ = false;
    if (dataset_)
        dataset_->setCurrentRow(found);
    if (onChange_)
        onChange_();
}

void LookupComboBox::showPopup()
{
    QComboBox::showPopup();
    // The list opens on the dataset's current row.
    if (dataset_ && dataset_->currentRow() >= 0)
        view()->setCurrentIndex(model_->index(dataset_->currentRow(), modelColumn()));
}

void LookupComboBox::hidePopup()
{
    QComboBox::hidePopup();
    // Closed without a new choice: the row goes back to the chosen entry.
    if (dataset_ && currentIndex() >= 0)
        dataset_->setCurrentRow(currentIndex());
}

void LookupComboBox::focusInEvent(QFocusEvent* event)
{
    QComboBox::focusInEvent(event);
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        runUserHandler(reporter_, onEnter_);
}

} // namespace widgets
