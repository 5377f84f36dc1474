#pragma once

#include "platform/db/connectionsettings.h"
#include "platform/db/passwordfile.h"

#include <libpq-fe.h>

#include <functional>
#include <memory>

namespace db {

using ConnectionHandle = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResultHandle = std::unique_ptr<PGresult, decltype(&PQclear)>;

// What the user typed into the login prompt.
struct LoginCredentials {
    QString user;
    QString password;
};

// Connects over TLS, verifying the server's certificate and host name against the settings' CA
// (never plaintext), logging in with the entered pair or else the stored one, to the first of
// the settings' hosts that takes writes: each host in turn with a connect time-out of its own,
// tryLast (when it is one of them) after the others. A host that cannot be reached, is read-only
// or cannot take connections yet is passed over; so is any other failure, except a refused login,
// which ends the attempt (the other hosts would be asked the same).
// Returns the connected handle, else that of the refusal, else that of the first host that
// answered (its failure is the one to tell), else the last one tried; the caller looks at PQstatus.
// answered, when given, is set to the host connected to or whose handle is returned, or to an
// empty host when no server answered. A host that is neither a host name nor an IP address, or
// ports that do not match the hosts, throw db::Error before anything connects.
// wait, when given, is asked every few tens of milliseconds while a host keeps the connect
// waiting, with that host and how long it has waited; false gives up on every host, and connectTo
// throws the cannot-connect error of the host waited for.
using ConnectWait = std::function<bool(const QString& host, qint64 elapsedMs)>;
ConnectionHandle connectTo(const ConnectionSettings& settings, const LoginCredentials* entered = nullptr,
                           Endpoint* answered = nullptr, const Endpoint& tryLast = {}, const ConnectWait& wait = {});

// What libpq's message of a failed connection says of TLS refusing the server.
// NoChannelBinding: the server asked for the password otherwise than by SCRAM bound to the TLS
// session (clear text, md5) or let the client in unasked; nothing was sent.
enum class TlsProblem { None, Unverified, WrongHost, NoTls, NoChannelBinding };
TlsProblem tlsProblem(const QString& libpqMessage);

// True when the server turned the login down (its SQLSTATE of class 28: an unknown user name or
// a wrong password look alike), or asked for a password that was not at hand. Any other failure,
// after the login or before the server answered, is not a refusal.
bool loginRefused(const PGconn* conn);

// connectTo with the stored pair, throwing db::Error unless connected.
ConnectionHandle openConnection(const ConnectionSettings& settings);

} // namespace db
