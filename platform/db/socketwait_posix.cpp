// Waiting on the socket with poll(2).
#include "platform/db/socketwait.h"

#include <poll.h>

#include <cerrno>

namespace db {

int waitForSocket(int socket, SocketEvent event, int timeoutMs)
{
    pollfd p{socket, short(event == SocketEvent::Readable ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
}

} // namespace db
