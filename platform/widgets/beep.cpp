/*
 * Calls the observer, if one is set, then plays the platform's sound; setting an empty function
 * removes the observer.
 */
#include "platform/widgets/beep.h"

namespace widgets {

namespace {
std::function<void()>& observer()
{
    static std::function<void()> o;
    return o;
}
} // namespace

void messageBeep()
{
    if (observer())
        observer()();
    systemBeep();
}

void setBeepObserver(std::function<void()> o)
{
    observer() = std::move(o);
}

} // namespace widgets
