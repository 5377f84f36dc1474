// Debian's fonts-wine keeps its Tahoma outside fontconfig's folders.
#include "platform/widgets/systemfonts.h"

namespace widgets {

QString tahomaStandInFile()
{
    return QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
}

} // namespace widgets
