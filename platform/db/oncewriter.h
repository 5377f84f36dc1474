#pragma once

#include "platform/db/readahead.h"
#include "platform/db/request.h"

#include <QString>

#include <vector>

namespace db {

class Session;

// How a write is made exactly once though its reply may be lost: the transaction sets a
// server setting to the request's id, a column takes that setting as its default under a
// unique index, and the id can be looked up after a reconnect.
struct OnceOnly {
    QString setting;    // a custom setting, "prefix.name"
    QString lookup;     // with $1 the id: gives a row when the request was stored
    QString constraint; // the unique index: meeting it means the request was stored before
    // With $1 the id, in one statement: gives the stored report's key, or null, after which a
    // write carrying the id is refused whenever it reaches the server.
    QString settle;
};

// Writes a request exactly once over the session's connection: the write with its request id in
// one transaction, in one round trip; after a lost reply the id is looked up on the new
// connection and the write sent again only if it was not stored.
class OnceWriter {
public:
    explicit OnceWriter(Session& session) : session_(session) {}

    // Gives the rows written. Throws db::Error (ConnectionLost when the outcome stays unknown)
    // or db::Aborted; outcomeUnknown then tells whether the write may have been stored.
    // readsAfter go in the same round trip after the commit and are kept only when it
    // succeeded; after gets one handle for each.
    int write(const QString& sql, const std::vector<ParamValue>& params, const OnceOnly& once,
              const QString& requestId, bool& outcomeUnknown, const std::vector<Request>& readsAfter,
              std::vector<Ahead>& after);
    // True when the request was stored; when false, it never will be. Safe to repeat.
    bool settle(const OnceOnly& once, const QString& requestId);

private:
    Session& session_;
};

} // namespace db
