#pragma once

#include "platform/db/connection.h"
#include "platform/db/connectionsettings.h"
#include "platform/db/messages.h"

#include <QString>

#include <functional>

namespace db {

// Asks the user for a login; false means the user cancelled.
using LoginPrompt = std::function<bool(LoginCredentials&)>;

// The user cancelled: the operation ends without a message.
struct Aborted {};

// Makes the connection: the settings' hosts in their order (after a lost connection the others
// before the one it was to), TLS verify-full, the stored password, and when the server refuses
// it the login prompt, three attempts in all. Owns the connection it made.
class Connector {
public:
    void setSettings(const ConnectionSettings& settings);
    // The settings are read from this file at the first connect (and again at the next attempt
    // while that fails).
    void setSettingsFile(const QString& path);
    // A host that is not empty replaces the settings' hosts, and a port that is not 0 their
    // ports; a host alone keeps the first port.
    void setOverrides(const QString& host, int port);
    const ConnectionSettings& settings() const { return settings_; }
    void setLoginPrompt(LoginPrompt prompt) { prompt_ = std::move(prompt); }
    // Told, before the login prompt, why the stored password cannot be used (its file missing
    // or readable by others), once per run. Without a prompt that problem is thrown instead.
    void setNoticeHook(std::function<void(const QString& message)> hook) { noticeHook_ = std::move(hook); }
    // Told true while the user is asked or told something, false after: no wait for the server.
    void setAskingHook(std::function<void(bool asking)> hook) { askingHook_ = std::move(hook); }
    // Asked while a host keeps the connect waiting; false ends the attempt (connectTo).
    void setConnectWait(ConnectWait wait) { connectWait_ = std::move(wait); }

    // Connects and logs in unless connected; true when it made a new connection. Throws
    // db::Error or db::Aborted.
    bool open();
    // Forgets the connection and the host it lost.
    void close();
    // A connection that failed: the next one tries the other hosts first.
    void drop();
    bool isOpen() const;
    PGconn* connection() const { return conn_.get(); }

    // The host of the open connection; empty while not connected.
    QString currentHost() const;
    // The host a lost connection was to: that of the last connection dropped for a fault, else
    // the current one, else the settings' first.
    QString lostHost() const;
    // The host that answered the last attempt to connect, else the settings' first.
    QString failedHost() const;

private:
    void applyOverrides();
    ConnectionHandle tryConnect(const LoginCredentials* entered, bool& loginRefused, QString& why);
    Error connectError(const QString& libpqMessage) const;

    ConnectionSettings settings_;
    QString settingsFile_;
    bool settingsLoaded_ = false;
    QString hostOverride_;
    int portOverride_ = 0;
    LoginPrompt prompt_;
    std::function<void(const QString&)> noticeHook_;
    std::function<void(bool)> askingHook_;
    ConnectWait connectWait_;
    ConnectionHandle conn_{nullptr, &PQfinish};
    Endpoint current_; // conn_'s server
    Endpoint lost_;    // the server of the last connection dropped for a fault, until close()
    Endpoint failed_;  // the server that answered the last failed attempt, if one did
    bool storedPairDiscarded_ = false;
    LoginCredentials entered_;
};

} // namespace db
