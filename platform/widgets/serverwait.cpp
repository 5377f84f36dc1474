#include "platform/widgets/serverwait.h"

#include "platform/db/session.h"
#include "platform/widgets/beep.h"
#include "platform/widgets/errorbox.h"

#include <QApplication>
#include <QFrame>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

namespace widgets {

ServerWait::ServerWait(QWidget* window, db::Session& session)
    : QObject(window), window_(window), session_(session), busyBefore_(session.busyHook())
{
    // A child of the window, not a dialog: showing it moves neither the activation nor the
    // focus, so no control's leave handler runs because of it.
    indicator_ = new QFrame(window);
    indicator_->setObjectName(QStringLiteral("pnlCakanje"));
    indicator_->setFrameShape(QFrame::Box);
    indicator_->setAutoFillBackground(true);
    indicator_->setStyleSheet(QStringLiteral("#pnlCakanje { background: #fffbe6; border: 1px solid #b8a24a; }"));
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, indicator_);
    layout_->setContentsMargins(12, 8, 8, 8);
    layout_->setSpacing(12);
    text_ = new QLabel(indicator_);
    text_->setObjectName(QStringLiteral("lblCakanje"));
    cancelButton_ = new QPushButton(QStringLiteral("Prekliči"), indicator_);
    cancelButton_->setObjectName(QStringLiteral("btnPreklici"));
    cancelButton_->setFocusPolicy(Qt::NoFocus); // a click must not take the focus from the control
    layout_->addWidget(text_);
    layout_->addWidget(cancelButton_, 0, Qt::AlignRight);
    indicator_->hide();
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });

    session_.setWaitHook([this](const db::WaitState& wait) { return keepWaiting(wait); });
    session_.setBusyHook([this, before = busyBefore_](bool busy) {
        if (before)
            before(busy);
        if (!busy)
            ended(); // the reply came, the wait was cancelled or the login prompt asks
    });
}

ServerWait::~ServerWait()
{
    ended();
    session_.setWaitHook({});
    session_.setBusyHook(busyBefore_);
}

void ServerWait::cancel()
{
    cancelled_ = active_;
}

bool ServerWait::keepWaiting(const db::WaitState& wait)
{
    if (sticky_)
        return false;
    // A wait this short is not seen as a frozen window; handling events meanwhile would only
    // delay the reply's own handling (a paint in progress when it comes).
    if (wait.elapsedMs < aliveAfterMs)
        return true;
    if (!active_) {
        active_ = true;
        setWaitingForServer(true);
        qApp->installEventFilter(this);
    }
    if (wait.elapsedMs >= indicatorAfterMs && window_->isVisible()) {
        const QString text = QStringLiteral("Čakam na strežnik %1 …").arg(wait.host);
        if (text_->text() != text)
            text_->setText(text);
        if (!indicator_->isVisible()) {
            place();
            indicator_->show();
            indicator_->raise();
        } else if (placedFor_ != window_->size()) {
            place(); // the window was resized meanwhile
        }
    }
    if (!cancelled_)
        QCoreApplication::processEvents();
    const bool stop = cancelled_ || sticky_;
    cancelled_ = false;
    return !stop;
}

void ServerWait::ended()
{
    if (!active_)
        return;
    active_ = false;
    cancelled_ = false;
    pressedOnIndicator_ = false;
    qApp->removeEventFilter(this);
    indicator_->hide();
    setWaitingForServer(false);
}

void ServerWait::place()
{
    placedFor_ = window_->size();
    const int room = window_->width() - 8;
    layout_->setDirection(QBoxLayout::LeftToRight);
    text_->setWordWrap(false);
    text_->setMinimumWidth(0);
    text_->setMaximumWidth(QWIDGETSIZE_MAX);
    indicator_->adjustSize();
    if (indicator_->width() > room) {
        // A narrow window (the splash screen): the button goes under the text, which wraps.
        layout_->setDirection(QBoxLayout::TopToBottom);
        text_->setWordWrap(true);
        const QMargins margins = layout_->contentsMargins();
        text_->setFixedWidth(qMax(1, room - margins.left() - margins.right()));
        indicator_->adjustSize();
    }
    const QSize size = indicator_->size();
    indicator_->move((window_->width() - size.width()) / 2, (window_->height() - size.height()) / 2);
}

bool ServerWait::onIndicator(QObject* watched, QEvent* event) const
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) {
        // A window's own pointer event, before Qt gives the focus for it and hands it to the
        // widget under the pointer: judged by that widget.
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !event->isSinglePointEvent())
            return false;
        const auto* pointer = static_cast<QSinglePointEvent*>(event);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window) {
                widget = top->childAt(top->mapFromGlobal(pointer->globalPosition().toPoint()));
                break;
            }
    }
    return widget && (widget == indicator_ || indicator_->isAncestorOf(widget));
}

bool ServerWait::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)
            cancel();
        else if (!key->isAutoRepeat())
            messageBeep();
        return true;
    }
    case QEvent::ShortcutOverride:
        // Taken as the control's own key, so that no shortcut fires: the key press comes next.
        event->accept();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
        if (onIndicator(watched, event)) {
            pressedOnIndicator_ = true;
            return false;
        }
        messageBeep();
        return true;
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TabletRelease:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // The release of a press the indicator took goes to it, wherever the pointer is now.
        if (onIndicator(watched, event) || (pressedOnIndicator_ && event->type() == QEvent::MouseButtonRelease)) {
            if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType())
                pressedOnIndicator_ = false;
            return false;
        }
        return true;
    default:
        return false;
    }
}

} // namespace widgets
