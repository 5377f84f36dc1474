#pragma once

#include <QClipboard>
#include <QLineEdit>

#include <functional>

namespace widgets {

class ErrorReporter;

// A line edit whose text must match a regular expression as a whole. A keystroke that cannot
// lead to a match is refused; pasted text (Ctrl+V, the context menu, a middle click's X11
// selection) goes in as if typed, keeping the characters that can continue the mask; drops are
// refused. The empty text is always allowed.
class MaskedEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit MaskedEdit(QWidget* parent = nullptr);

    // allowPrefix: a text that is only the beginning of a match may stay (else it must match).
    void setMask(const QString& regularExpression, bool allowPrefix = false);
    void setReporter(ErrorReporter* reporter) { reporter_ = reporter; }

    // Runs when the focus moves to another control of the window after the user changed the
    // text while the box had the focus; not on Enter, not when the window loses activation.
    void setOnValidate(std::function<void()> handler) { onValidate_ = std::move(handler); }

    // The program sets the text: no validation handler runs; the value is taken over. A text
    // the mask cannot hold is taken as the empty text.
    void setValueText(const QString& text);
    // The text as taken over when the focus last left the box or the program set it.
    QString value() const { return value_; }

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void pasteAsTyped(QClipboard::Mode mode);

    ErrorReporter* reporter_ = nullptr;
    std::function<void()> onValidate_;
    QString value_;
    bool changedByUser_ = false;
};

// A whole number from 1 to `maximum` as a mask, without leading zeros: every beginning of an
// admitted number is a beginning of a match, so typing can reach each of them.
QString wholeNumberMask(int maximum);

} // namespace widgets
