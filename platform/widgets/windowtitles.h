#pragma once

class QApplication;

namespace widgets {

// Every window of the application shows its own title to the window system, unchanged: Qt
// would otherwise add the application's name after it, and put that name in place of an empty
// title. Where Qt gives the title as it is, this does nothing.
void keepExactWindowTitles(QApplication& app);

} // namespace widgets
