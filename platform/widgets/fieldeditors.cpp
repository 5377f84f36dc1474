/*
 * Makes the in-place editors for columns set up as dates or bounded whole numbers, and moves
 * values between them and the model. createEditor chooses by column, but setEditorData and
 * setModelData go by the editor's class, so a spin box that Qt makes by default for an integer
 * column takes the same path. The lowest date stands for a missing one, and a property on the date
 * editor carries the date first shown from loading to writing.
 */
#include "platform/widgets/fieldeditors.h"

#include <QDateEdit>
#include <QLocale>
#include <QSpinBox>

namespace widgets {

namespace {

// A date editor cannot be empty: a missing date shows as its lowest date, drawn as no text.
const QDate noDate(1900, 1, 1);
// Names the dynamic property that setEditorData sets and setModelData compares with.
constexpr const char* shownDate = "shownDate";

} // namespace

QWidget* FieldEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    const auto found = editors_.constFind(index.column());
    if (found == editors_.constEnd())
        return QStyledItemDelegate::createEditor(parent, option, index);
    if (found->date) {
        auto* edit = new QDateEdit(parent);
        edit->setObjectName(QStringLiteral("dateEditor"));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        edit->setMinimumDate(noDate);
        // Qt draws this text in place of the minimum date. It is a space because an empty text
        // would switch the feature off and show the date itself.
        edit->setSpecialValueText(QStringLiteral(" "));
        return edit;
    }
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QStringLiteral("numberEditor"));
    spin->setRange(found->minimum, found->maximum);
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignRight);
    // An emptied or out-of-range text goes back to the last valid number.
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    return spin;
}

void FieldEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // A value that is no number loads as 0, which the spin box moves into its range: with bounds 1
    // to 99 it shows 1.
    const QVariant value = index.data(Qt::EditRole);
    if (auto* edit = qobject_cast<QDateEdit*>(editor)) {
        const QDate date = value.toDate();
        edit->setDate(date.isValid() ? date : noDate);
        // Read back from the editor, which keeps dates within its range: a stored 1850-05-01 is
        // held as 1900-01-01, and an untouched editor must compare equal to that.
        edit->setProperty(shownDate, edit->date());
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor))
        spin->setValue(value.toInt());
    else
        QStyledItemDelegate::setEditorData(editor, index);
}

void FieldEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* edit = qobject_cast<QDateEdit*>(editor)) {
        // Only a date the user changed is written; the empty one never is.
        const QDate date = edit->date();
        if (date.isValid() && date != noDate && date != edit->property(shownDate).toDate())
            model->setData(index, date);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        // Takes over text still being typed, so that the value read below matches what the editor
        // shows.
        spin->interpretText();
        if (!spin->text().trimmed().isEmpty() && spin->hasAcceptableInput())
            model->setData(index, spin->value());
    } else {
        QStyledItemDelegate::setModelData(editor, model, index);
    }
}

} // namespace widgets
