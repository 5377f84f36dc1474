// Tahoma comes with Windows.
#include "platform/widgets/systemfonts.h"

namespace widgets {

QString tahomaStandInFile()
{
    return {};
}

} // namespace widgets
