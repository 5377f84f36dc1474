#pragma once

#include "platform/db/connectionsettings.h"

#include <libpq-fe.h>

#include <memory>

namespace db {

using ConnectionHandle = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResultHandle = std::unique_ptr<PGresult, decltype(&PQclear)>;

// libpq silently ignores a password file that others can read; say so instead. Throws db::Error.
void checkPasswordFile(const QString& path);

// Connects over TLS, verifying the server's certificate and host name against the settings'
// CA, and logs in with the stored pair. Never falls back to plaintext. Throws db::Error.
ConnectionHandle openConnection(const ConnectionSettings& settings, int connectTimeoutSeconds = 15);

} // namespace db
