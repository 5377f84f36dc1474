/*
 * Holds the year as text in the spin box's line edit and reports its changes to one handler.
 * Typing, steps and the correction on leaving go through userChanged, which runs the handler with
 * the reporter; a text set by the program calls it directly, so an exception from it reaches that
 * caller. The range is not checked while typing, only by steps and when the focus leaves.
 */
#include "platform/widgets/yearspinbox.h"

#include "platform/widgets/errorbox.h"

#include <QFocusEvent>
#include <QLineEdit>

namespace widgets {

YearSpinBox::YearSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    setAccelerated(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    lineEdit()->setMaxLength(4);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { userChanged(); });
}

void YearSpinBox::setRange(int minimum, int maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
}

QString YearSpinBox::yearText() const
{
    return lineEdit()->text();
}

void YearSpinBox::showText(const QString& text)
{
    // Without the line edit's signals, so that the handler runs as a plain call here.
    const QSignalBlocker block(lineEdit());
    lineEdit()->setText(text);
}

void YearSpinBox::userChanged()
{
    runUserHandler(reporter_, onChange_);
}

void YearSpinBox::setYearText(const QString& text)
{
    bool number = false;
    text.toInt(&number);
    if (!number || text == yearText())
        return;
    showText(text);
    if (onChange_)
        onChange_();
}

// With the default range, 2095 and 10 steps give 2100, and an empty box gives 2000. A step that
// leaves the text as it was runs no handler.
void YearSpinBox::stepBy(int steps)
{
    bool number = false;
    const int current = yearText().toInt(&number);
    const int next = number ? qBound(minimum_, current + steps, maximum_) : minimum_;
    const QString text = QString::number(next);
    if (text == yearText())
        return;
    showText(text);
    userChanged();
}

QValidator::State YearSpinBox::validate(QString& input, int&) const
{
    // isDigit() also accepts the digits of other scripts, hence the second test. An empty text
    // passes, so the box can be cleared.
    for (const QChar c : input)
        if (!c.isDigit() || c.unicode() > 127)
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

void YearSpinBox::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled YearSpinBox::stepEnabled() const
{
    bool number = false;
    const int current = yearText().toInt(&number);
    // Without a number both directions stay enabled, as either step then sets the minimum.
    if (!number)
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (current < maximum_)
        enabled |= StepUpEnabled;
    if (current > minimum_)
        enabled |= StepDownEnabled;
    return enabled;
}

void YearSpinBox::focusOutEvent(QFocusEvent* event)
{
    QAbstractSpinBox::focusOutEvent(event);
    // Switching windows or opening a popup menu does not count as leaving the box.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    bool number = false;
    const int current = yearText().toInt(&number);
    // An empty box stays empty; with the default range 1850 becomes 2000 and the handler runs
    // again.
    if (!number || (current >= minimum_ && current <= maximum_))
        return;
    showText(QString::number(qBound(minimum_, current, maximum_)));
    userChanged();
}

} // namespace widgets
