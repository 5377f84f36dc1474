// The sound the user's scheme gives to "Default Beep" (MB_OK), not the speaker's tone.
#include "platform/widgets/beep.h"

#include <windows.h>

namespace widgets {

void systemBeep()
{
    MessageBeep(MB_OK);
}

} // namespace widgets
