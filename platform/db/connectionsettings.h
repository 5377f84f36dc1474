#pragma once

#include <QList>
#include <QString>

#include <chrono>

namespace db {

// One server the client may connect to.
struct Endpoint {
    QString host;
    int port = 0;
    bool operator==(const Endpoint&) const = default;
};

// Where the results database is and how to log in: the [Server] section of the settings file
// supplied with the installation. The password itself lives only in the libpq password file.
struct ConnectionSettings {
    // One host, or several separated by commas, tried in turn for the one that takes writes
    // (a server and its standby); this text also names them all in messages.
    QString host;
    int port = 12005;  // every host's, unless ports gives each its own
    QList<int> ports;  // empty, or one for each host of the list, in its order
    QString database = QStringLiteral("Archery");
    QString user;
    QString passwordFile;  // absolute
    QString caCertificate; // absolute
    std::chrono::milliseconds replyTimeout{300000}; // ReplyTimeout, in seconds
    int connectTimeoutSeconds = 15;                 // ConnectTimeout

    // Reads the file; relative paths count from the file's folder. Throws db::Error.
    static ConnectionSettings load(const QString& iniPath);

    // The hosts in the order given, each with its port (items trimmed, none checked).
    QList<Endpoint> endpoints() const;
};

// Why host may not be connected to, or empty when it may: only one DNS name or IP address
// (v4 or v6). libpq takes a value beginning with '/' or '@' for a local socket, where neither
// TLS nor the certificate check applies, and a comma for a list of hosts.
QString hostProblem(const QString& host);

// Why port may not be connected to (outside 1 to 65535), or empty when it may; for the settings
// file's Port and the per-user settings' port alike.
QString portProblem(qint64 port);

} // namespace db
