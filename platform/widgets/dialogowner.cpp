/*
 * Finds the window that dialogs open over and hands its stay-on-top flag to the dialog, where a
 * null owner changes nothing.
 */
#include "platform/widgets/dialogowner.h"

#include <QApplication>
#include <QWidget>

namespace widgets {

QWidget* dialogOwner()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowType() == Qt::SplashScreen && w->isVisible())
            return w;
    return QApplication::activeWindow();
}

void stayOnTopWith(QWidget* dialog, const QWidget* owner)
{
    if (owner && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
}

} // namespace widgets
