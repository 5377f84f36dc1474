// A GUI program gets no console. Output redirected by the parent (a file, a pipe) arrives as
// standard handles and is used as it is; otherwise, started from a command prompt, the
// program writes into that prompt's console. Started from the desktop there is none, and
// what it would print goes nowhere, as before.
#include "platform/widgets/console.h"

#include <windows.h>

#include <cstdio>

namespace widgets {

namespace {

bool handed(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

} // namespace

void useParentConsole()
{
    const bool out = handed(STD_OUTPUT_HANDLE);
    const bool err = handed(STD_ERROR_HANDLE);
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}

} // namespace widgets
