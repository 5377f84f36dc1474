#pragma once

namespace widgets {

// The system's default message sound, as for a message box without an icon.
void messageBeep();

} // namespace widgets
