// Waiting on the socket with Winsock's select(), as libpq itself does on Windows. Not WSAPoll:
// before Windows 10 2004 it never reports a refused connect, so a server that is down would
// hold the start for the whole connect time-out; select() names it in the exception set.
#include "platform/db/socketwait.h"

#include <winsock2.h>

namespace db {

int waitForSocket(int socket, SocketEvent event, int timeoutMs)
{
    const SOCKET s = SOCKET(socket);
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(s, &wanted);
    FD_SET(s, &failed);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = event == SocketEvent::Readable ? ::select(0, &wanted, nullptr, &failed, &timeout)
                                                     : ::select(0, nullptr, &wanted, &failed, &timeout);
    if (ready == SOCKET_ERROR)
        return WSAGetLastError() == WSAEINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
}

} // namespace db
