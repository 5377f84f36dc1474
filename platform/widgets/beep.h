#pragma once

#include <functional>

namespace widgets {

// The system's default message sound, as for a message box without an icon.
void messageBeep();

// Told of every messageBeep before the sound: tests count what the user would hear.
void setBeepObserver(std::function<void()> observer);

// The platform's own sound (beep_posix.cpp, beep_win.cpp).
void systemBeep();

} // namespace widgets
