#pragma once

class QWidget;

namespace widgets {

// The window a message box or dialog opens over, as its parent: a splash screen while one is up
// (a box left under it could not be seen or answered), else the active window; none when
// neither is.
QWidget* dialogOwner();

// A dialog over an owner that stays on top must stay on top too, or it would open under it.
void stayOnTopWith(QWidget* dialog, const QWidget* owner);

} // namespace widgets
