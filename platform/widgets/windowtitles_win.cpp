// The titles as Windows shows them: the window's text, set directly. Qt's Windows plugin would
// put the application's name in place of an empty title.
#include "platform/widgets/windowtitles.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <windows.h>

namespace widgets {

namespace {

class ExactTitles : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sets the text when the window is made and on each new title; this comes after.
        const QEvent::Type type = event->type();
        if (type == QEvent::WindowTitleChange || type == QEvent::WinIdChange || type == QEvent::Show)
            if (auto* widget = qobject_cast<QWidget*>(watched))
                write(widget);
        return false;
    }

private:
    static void write(QWidget* widget)
    {
        if (!widget->isWindow() || !widget->testAttribute(Qt::WA_WState_Created))
            return;
        const Qt::WindowType kind = widget->windowType();
        if (kind != Qt::Window && kind != Qt::Dialog)
            return;
        const QWindow* window = widget->windowHandle();
        if (!window)
            return;
        // The title as Qt keeps it: the "[*]" mark already resolved.
        const std::wstring title = window->title().toStdWString();
        SetWindowTextW(reinterpret_cast<HWND>(window->winId()), title.c_str());
    }
};

} // namespace

void keepExactWindowTitles(QApplication& app)
{
    if (app.findChild<QObject*>(QStringLiteral("exactWindowTitles")))
        return;
    auto* titles = new ExactTitles(&app);
    titles->setObjectName(QStringLiteral("exactWindowTitles"));
    app.installEventFilter(titles);
}

} // namespace widgets
