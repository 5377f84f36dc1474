// The terminal's streams are the program's own.
#include "platform/widgets/console.h"

namespace widgets {

void useParentConsole() {}

} // namespace widgets
