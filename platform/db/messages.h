#pragma once

#include "platform/db/error.h"

#include <QString>

namespace db {

// What the layer tells the user when the server cannot serve a request. The session and the
// connection say which kind and at which host; the table of messages.cpp gives the error number
// and the words, as the database client has always given them.
enum class Problem {
    CannotConnect,
    CertificateUnverified,   // detail: the CA certificate's path
    CertificateForOtherHost, // the certificate names another host than the one asked
    NoEncryption,
    NoChannelBinding,        // the password was not sent
    HostsInvalid,            // detail: what is wrong with the settings' hosts or ports
    LoginInvalid,            // the third refusal of a login
    ConnectionLost,          // broken, or no reply within the time-out
    NoPrimaryKey,            // host: the table's name
};

// The error of that kind at that host, for the user.
Error problemError(Problem problem, const QString& host, const QString& detail = {});

} // namespace db
