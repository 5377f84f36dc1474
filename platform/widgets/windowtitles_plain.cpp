// Where the platform has no X11: the titles as Qt gives them.
#include "platform/widgets/windowtitles.h"

namespace widgets {

void keepExactWindowTitles(QApplication&) {}

} // namespace widgets
