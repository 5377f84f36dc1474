#pragma once

#include "platform/db/connection.h"
#include "platform/db/connectionsettings.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

namespace db {


// Asks the user for a login; false means the user cancelled.
using LoginPrompt = std::function<bool(LoginCredentials&)>;

// The user cancelled: the operation ends without a message.
struct Aborted {};

// One parameter value as it goes to the server: text (or NULL) with its type.
struct ParamValue {
    bool isNull = true;
    QByteArray text;
    unsigned type = 0; // a PostgreSQL type OID; 0 lets the server infer it
};

// The connection to the results database: log in, TLS, time limits, reconnects.
class Session {
public:
    enum class Kind { Read, Write };

    explicit Session(QString name = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QString name() const { return name_; }
    void setSettings(const ConnectionSettings& settings);
    // The settings are read from this file when the session first connects (and again at the
    // next attempt while that fails).
    void setSettingsFile(const QString& path);
    // A host that is not empty and a port that is not 0 replace those of the settings.
    void setOverrides(const QString& host, int port);
    const ConnectionSettings& settings() const { return settings_; }
    void setLoginPrompt(LoginPrompt prompt) { prompt_ = std::move(prompt); }
    // Runs after every successful connection, before the request that caused it.
    void addConnectedHook(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }

    void open(); // connects and logs in unless connected; throws db::Error or db::Aborted
    void close();
    bool isOpen() const;

    // Sends one statement and waits for its result within the reply time-out. A read is
    // repeated once after a broken connection; a write only when the connection was found
    // broken before it was sent. Throws db::Error with the server's message on failure.
    ResultHandle execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind);

    // The table's primary key columns, looked up once per session.
    QStringList primaryKey(const QString& table);

    quint64 roundTrips() const { return roundTrips_; }
    quint64 connectionsMade() const { return connections_; }

    QString lostMessage() const;
    QString cannotConnectMessage() const;

private:
    enum class Outcome { Done, BrokenBeforeSend, BrokenAfterSend };
    bool brokenWhileIdle();
    Outcome sendAndWait(const QString& sql, const std::vector<ParamValue>& params, ResultHandle& result);
    void dropConnection();
    ConnectionHandle tryConnect(const LoginCredentials* entered, bool& loginRefused);

    QString name_;
    ConnectionSettings settings_;
    QString settingsFile_;
    bool settingsLoaded_ = false;
    QString hostOverride_;
    int portOverride_ = 0;
    LoginPrompt prompt_;
    std::vector<std::function<void()>> hooks_;
    ConnectionHandle conn_{nullptr, &PQfinish};
    bool storedPairDiscarded_ = false;
    LoginCredentials entered_;
    QHash<QString, QStringList> keys_;
    quint64 roundTrips_ = 0;
    quint64 connections_ = 0;
};

} // namespace db
