#pragma once

#include "platform/db/connection.h"
#include "platform/db/connectionsettings.h"

#include <QByteArray>
#include <QElapsedTimer>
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
    bool operator==(const ParamValue&) const = default;
};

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

// Sees a statement as the session sends it: its text and its parameter values.
using StatementObserver = std::function<void(const QString& sql, const std::vector<ParamValue>& params)>;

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
    // Told, before the login prompt, why the stored password cannot be used (its file missing
    // or readable by others), once per run. Without a prompt that problem is thrown instead.
    void setNoticeHook(std::function<void(const QString& message)> hook) { noticeHook_ = std::move(hook); }
    // Runs after every successful connection, before the request that caused it.
    void addConnectedHook(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
    // Told true when the session starts waiting for the server (connecting, or a request) and
    // false when it stops, also on errors; nested waits count once, and a login prompt is no
    // wait. For a busy cursor.
    void setBusyHook(std::function<void(bool busy)> hook) { busyHook_ = std::move(hook); }

    void open(); // connects and logs in unless connected; throws db::Error or db::Aborted
    void close();
    bool isOpen() const;

    // Sends one statement and waits for its result within the reply time-out. A read is
    // repeated once after a broken connection; a write only when the connection was found
    // broken before it was sent. Throws db::Error with the server's message on failure.
    ResultHandle execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind);

    // Sends a write with its request id in one transaction, in one round trip. When the reply
    // is lost, it reconnects, looks the id up and sends the write again only if it was not
    // stored; a write whose id is already stored counts as stored. Gives the rows written.
    // Throws db::Error (ConnectionLost when the outcome stays unknown) or db::Aborted;
    // outcomeUnknown then tells whether the write may have been stored.
    int executeOnce(const QString& sql, const std::vector<ParamValue>& params, const OnceOnly& once,
                    const QString& requestId, bool* outcomeUnknown = nullptr);
    // Settles a request whose outcome is unknown: true when it was stored; when false, it never
    // will be. Safe to repeat. Throws db::Error or db::Aborted.
    bool settle(const OnceOnly& once, const QString& requestId);

    // The table's primary key columns, looked up once per session.
    QStringList primaryKey(const QString& table);

    quint64 roundTrips() const { return roundTrips_; }
    quint64 connectionsMade() const { return connections_; }

    // Called for every statement each time it is sent (a read repeated after a reconnect
    // again), once roundTrips() has counted its round trip, so the statements of one pipeline
    // see the same count. For benchmarks; an observer must not throw nor add or remove
    // observers. Gives the id to remove it by.
    int addStatementObserver(StatementObserver observer);
    void removeStatementObserver(int id);

    QString lostMessage() const;
    QString cannotConnectMessage() const;
    // What the user is told beyond cannotConnectMessage() when TLS refused the server.
    QString tlsReason(const QString& libpqMessage) const;

private:
    enum class Outcome { Done, BrokenBeforeSend, BrokenAfterSend };
    struct Statement {
        QByteArray text;
        const std::vector<ParamValue>* params;
    };
    bool brokenWhileIdle();
    // One statement on its own, or several in one pipeline (one result each).
    Outcome sendAndWait(const std::vector<Statement>& statements, std::vector<ResultHandle>& results);
    Outcome waitForResult(PGconn* conn, const QElapsedTimer& clock, ResultHandle& result);
    void checkResult(const ResultHandle& result) const;
    void dropConnection();
    ConnectionHandle tryConnect(const LoginCredentials* entered, bool& loginRefused, QString& why);
    // Marks a wait for the server for as long as it lives; Idle lifts the mark meanwhile.
    class Waiting {
    public:
        explicit Waiting(Session& session);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        Session& session_;
    };
    class Idle {
    public:
        explicit Idle(Session& session);
        ~Idle();
        Idle(const Idle&) = delete;
        Idle& operator=(const Idle&) = delete;

    private:
        Session& session_;
        bool lifted_;
    };
    void setWaiting(bool waiting);

    QString name_;
    ConnectionSettings settings_;
    QString settingsFile_;
    bool settingsLoaded_ = false;
    QString hostOverride_;
    int portOverride_ = 0;
    LoginPrompt prompt_;
    std::function<void(const QString&)> noticeHook_;
    std::vector<std::function<void()>> hooks_;
    std::function<void(bool)> busyHook_;
    int waits_ = 0;
    ConnectionHandle conn_{nullptr, &PQfinish};
    bool storedPairDiscarded_ = false;
    LoginCredentials entered_;
    QHash<QString, QStringList> keys_;
    quint64 roundTrips_ = 0;
    quint64 connections_ = 0;
    std::vector<std::pair<int, StatementObserver>> observers_;
    int lastObserver_ = 0;
};

} // namespace db
