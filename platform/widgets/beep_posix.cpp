// No system sound scheme to name: the window system's bell.
#include "platform/widgets/beep.h"

#include <QApplication>

namespace widgets {

void systemBeep()
{
    QApplication::beep();
}

} // namespace widgets
