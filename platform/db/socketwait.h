#pragma once

namespace db {

enum class SocketEvent { Readable, Writable };

// Waits until libpq's socket is ready for the event, or at most timeoutMs (0: only looks).
// 1: ready (a closed or failed socket counts, the next libpq call tells which), 0: not within
// the time (an interrupted wait too, so the caller's deadline decides), -1: the wait failed.
int waitForSocket(int socket, SocketEvent event, int timeoutMs);

} // namespace db
