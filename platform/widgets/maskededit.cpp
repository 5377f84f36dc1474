#include "platform/widgets/maskededit.h"

#include "platform/widgets/errorbox.h"

#include <QFocusEvent>
#include <QRegularExpressionValidator>

namespace widgets {

namespace {

// Accepts a full match, or (when allowed) a beginning of one; refuses everything else.
class MaskValidator : public QValidator {
public:
    MaskValidator(const QString& pattern, bool allowPrefix, QObject* parent)
        : QValidator(parent), re_(QRegularExpression::anchoredPattern(pattern)), allowPrefix_(allowPrefix)
    {
    }

    State validate(QString& input, int&) const override
    {
        if (input.isEmpty())
            return Acceptable;
        const auto match = re_.match(input, 0, QRegularExpression::PartialPreferCompleteMatch);
        if (match.hasMatch())
            return Acceptable;
        if (match.hasPartialMatch())
            return allowPrefix_ ? Acceptable : Intermediate;
        return Invalid;
    }

private:
    QRegularExpression re_;
    bool allowPrefix_;
};

} // namespace

MaskedEdit::MaskedEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, [this] { changedByUser_ = hasFocus(); });
}

void MaskedEdit::setMask(const QString& regularExpression, bool allowPrefix)
{
    setValidator(new MaskValidator(regularExpression, allowPrefix, this));
}

void MaskedEdit::setValueText(const QString& text)
{
    setText(text);
    value_ = text;
    changedByUser_ = false;
}

void MaskedEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The window losing the activation is no move to another control.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    value_ = text();
    if (!changedByUser_)
        return;
    changedByUser_ = false;
    runUserHandler(reporter_, onValidate_);
}

} // namespace widgets
