// Where there is neither X11 nor Windows: the titles as Qt gives them.
#include "platform/widgets/windowtitles.h"

namespace widgets {

void keepExactWindowTitles(QApplication&) {}

} // namespace widgets
