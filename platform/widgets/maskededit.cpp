#include "platform/widgets/maskededit.h"

#include "platform/widgets/errorbox.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QRegularExpressionValidator>

#include <memory>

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
    setAcceptDrops(false);
    connect(this, &QLineEdit::textEdited, this, [this] { changedByUser_ = hasFocus(); });
}

void MaskedEdit::setMask(const QString& regularExpression, bool allowPrefix)
{
    setValidator(new MaskValidator(regularExpression, allowPrefix, this));
}

void MaskedEdit::setValueText(const QString& text)
{
    QString held = text;
    if (const QValidator* mask = validator()) {
        int position = 0;
        if (mask->validate(held, position) == QValidator::Invalid)
            held.clear();
    }
    setText(held);
    value_ = held;
    changedByUser_ = false;
}

void MaskedEdit::pasteAsTyped(QClipboard::Mode mode)
{
    if (isReadOnly())
        return;
    const QString before = text();
    // Each character as a keystroke: insert() keeps it only when the mask can go on.
    for (const QChar c : QGuiApplication::clipboard()->text(mode))
        insert(QString(c));
    // A middle click is the user's change even before the window has the keyboard: the box
    // is then focused, and leaving it validates.
    if (text() != before)
        changedByUser_ = hasFocus() || mode == QClipboard::Selection;
}

void MaskedEdit::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Paste) {
        pasteAsTyped(QClipboard::Clipboard);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void MaskedEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // The line edit would insert the selection whole, past the keystroke filter. The press has
    // put the cursor where the click was.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (!isReadOnly()) {
            deselect();
            pasteAsTyped(QClipboard::Selection);
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void MaskedEdit::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    for (QAction* action : menu->actions())
        if (action->objectName() == u"edit-paste") {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { pasteAsTyped(QClipboard::Clipboard); });
        }
    menu->exec(event->globalPos());
}

// A dropped text would skip both the keystroke filter and the value taken over on leaving.
void MaskedEdit::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

void MaskedEdit::dropEvent(QDropEvent* event)
{
    event->ignore();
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

QString wholeNumberMask(int maximum)
{
    Q_ASSERT(maximum >= 1);
    const QString top = QString::number(maximum);
    const auto digits = [](int count) { return count > 0 ? QStringLiteral("[0-9]{%1}").arg(count) : QString(); };
    QStringList alternatives;
    // Every shorter length, whole.
    for (int length = 1; length < top.size(); ++length)
        alternatives << QStringLiteral("[1-9]") + digits(length - 1);
    // The top length: the same beginning as the maximum, then one digit below the maximum's.
    for (int i = 0; i < top.size(); ++i) {
        const int low = i == 0 ? 1 : 0;
        const int high = top[i].digitValue() - 1;
        if (high < low)
            continue;
        alternatives << top.left(i) + QStringLiteral("[%1-%2]").arg(low).arg(high) + digits(int(top.size()) - i - 1);
    }
    alternatives << top;
    return alternatives.join(u'|');
}

} // namespace widgets
