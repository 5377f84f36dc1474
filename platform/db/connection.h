#pragma once

#include "platform/db/connectionsettings.h"

#include <libpq-fe.h>

#include <memory>

namespace db {

using ConnectionHandle = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResultHandle = std::unique_ptr<PGresult, decltype(&PQclear)>;

// What the user typed into the login prompt.
struct LoginCredentials {
    QString user;
    QString password;
};

// libpq silently ignores a password file that others can read; say so instead. Throws db::Error.
void checkPasswordFile(const QString& path);

// Starts a connection over TLS, verifying the server's certificate and host name against the
// settings' CA (never plaintext), logging in with the entered pair or else the stored one.
// Returns the handle whatever its status; the caller looks at PQstatus. A host that is neither
// a host name nor an IP address throws db::Error before anything connects.
ConnectionHandle connectTo(const ConnectionSettings& settings, const LoginCredentials* entered = nullptr);

// True when the server turned the login down (its SQLSTATE of class 28: an unknown user name or
// a wrong password look alike), or asked for a password that was not at hand. Any other failure,
// after the login or before the server answered, is not a refusal.
bool loginRefused(const PGconn* conn);

// connectTo with the stored pair, throwing db::Error unless connected.
ConnectionHandle openConnection(const ConnectionSettings& settings);

} // namespace db
