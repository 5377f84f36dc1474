// The titles as X11 window managers read them: the _NET_WM_NAME property, in UTF-8.
#include "platform/widgets/windowtitles.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace widgets {

namespace {

// Waits for a round trip to the X server. The 0 asks for the atom to be created if the name is
// unknown, so XCB_ATOM_NONE means the request failed. The reply is allocated by xcb and has to be
// freed here; freeing null does nothing.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// Looks both atoms up once, at construction, so that a title change costs no round trip.
class ExactTitles : public QObject {
public:
    ExactTitles(xcb_connection_t* connection, QObject* parent)
        : QObject(parent), connection_(connection), name_(atom(connection, "_NET_WM_NAME")),
          utf8_(atom(connection, "UTF8_STRING"))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt writes the property when the window is made and on each new title; this comes after.
        const QEvent::Type type = event->type();
        if (type == QEvent::WindowTitleChange || type == QEvent::WinIdChange || type == QEvent::Show)
            if (auto* widget = qobject_cast<QWidget*>(watched))
                write(widget);
        // The event still goes on to its receiver: the filter only adds the write.
        return false;
    }

private:
    void write(QWidget* widget) const
    {
        // Checked before winId() below, which would otherwise create the native window itself.
        if (!widget->isWindow() || !widget->testAttribute(Qt::WA_WState_Created))
            return;
        const Qt::WindowType kind = widget->windowType();
        if (kind != Qt::Window && kind != Qt::Dialog)
            return;
        const QWindow* window = widget->windowHandle();
        if (!window || name_ == XCB_ATOM_NONE || utf8_ == XCB_ATOM_NONE)
            return;
        const QByteArray title = window->title().toUtf8();
        // Format 8 makes the length a count of bytes: "Č" counts as 2. An empty title replaces the
        // property with an empty one.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), name_, utf8_, 8,
                            uint32_t(title.size()), title.constData());
        // Xcb only queues the request; without the flush the title could stay unsent until
        // something else flushes the connection.
        xcb_flush(connection_);
    }

    xcb_connection_t* connection_;
    xcb_atom_t name_;
    xcb_atom_t utf8_;
};

} // namespace

void keepExactWindowTitles(QApplication& app)
{
    const auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    // The interface is null when Qt runs on another platform plugin than X11. The named child
    // marks an earlier call, so a second one installs no second filter.
    if (!x11 || !x11->connection() || app.findChild<QObject*>(QStringLiteral("exactWindowTitles")))
        return;
    auto* titles = new ExactTitles(x11->connection(), &app);
    titles->setObjectName(QStringLiteral("exactWindowTitles"));
    app.installEventFilter(titles);
}

} // namespace widgets
