/*
 * Turns a Problem into an Error by looking it up in one table that pairs it with an error code and
 * a text. problemError() finds the row, fills in the host and, where the text has a place for it,
 * the detail. It returns the Error and leaves throwing to the caller.
 */
#include "platform/db/messages.h"

namespace db {

namespace {

struct Message {
    Problem problem;
    int code;
    const char* text; // %1 the host, %2 the detail
};

// A macro because adjacent string literals join only at compile time, which lets the table stay
// constexpr.
#define CANNOT_CONNECT "A connection to the database server at '%1' cannot be established"

constexpr Message messages[] = {
    {Problem::CannotConnect, Error::ConnectFailed, CANNOT_CONNECT},
    {Problem::CertificateUnverified, Error::ConnectFailed,
     CANNOT_CONNECT ": the server's certificate cannot be verified with the CA certificate '%2'"},
    {Problem::CertificateForOtherHost, Error::ConnectFailed,
     CANNOT_CONNECT ": the server's certificate is not made for '%1'"},
    {Problem::NoEncryption, Error::ConnectFailed, CANNOT_CONNECT ": the server offers no encrypted connection"},
    {Problem::NoChannelBinding, Error::ConnectFailed,
     CANNOT_CONNECT ": the server did not ask for the password by scram-sha-256 bound to the encrypted "
                    "connection; the password was not sent"},
    {Problem::HostsInvalid, Error::Settings, CANNOT_CONNECT ": %2"},
    {Problem::LoginInvalid, Error::LoginFailed, CANNOT_CONNECT ", the login information provided is invalid"},
    {Problem::ConnectionLost, Error::ConnectionLost, "The connection to the database server at '%1' has been lost"},
    {Problem::NoPrimaryKey, Error::Statement, "Table '%1' has no primary key"},
};

#undef CANNOT_CONNECT

} // namespace

Error problemError(Problem problem, const QString& host, const QString& detail)
{
    for (const Message& m : messages)
        if (m.problem == problem) {
            const QString text = QString::fromUtf8(m.text);
            // The detail is passed only to a text with a %2, as QString::arg expects a place for
            // each argument. Filling both in one call keeps a % sequence inside the host from
            // being replaced by the detail.
            return Error(m.code, text.contains(QLatin1String("%2")) ? text.arg(host, detail) : text.arg(host));
        }
    // Reached only for a Problem without a row in the table.
    return Error(Error::Statement, QStringLiteral("Unknown problem at '%1'").arg(host));
}

} // namespace db
