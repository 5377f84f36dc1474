#pragma once

#include "platform/db/connection.h"
#include "platform/db/connectionsettings.h"
#include "platform/db/connector.h"
#include "platform/db/oncewriter.h"
#include "platform/db/primarykeys.h"
#include "platform/db/readahead.h"
#include "platform/db/request.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace db {

// Sees a statement as the session sends it: its text and its parameter values.
using StatementObserver = std::function<void(const QString& sql, const std::vector<ParamValue>& params)>;

// A wait for the server as the wait hook sees it.
struct WaitState {
    QString host;        // the server waited for
    qint64 elapsedMs = 0; // since the round trip was sent
};
using WaitHook = std::function<bool(const WaitState& wait)>;

// The connection to the results database, made of its parts: the connector (hosts, TLS, the
// login), the reads sent ahead (kept by handle), the once-only writer, the primary keys, and
// one retry loop that reads and writes share. It sends every round trip, counts them and marks
// the waits.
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
    // A host that is not empty replaces the settings' hosts, and a port that is not 0 their
    // ports; a host alone keeps the first port.
    void setOverrides(const QString& host, int port);
    const ConnectionSettings& settings() const { return connector_.settings(); }
    void setLoginPrompt(LoginPrompt prompt) { connector_.setLoginPrompt(std::move(prompt)); }
    // Told, before the login prompt, why the stored password cannot be used (its file missing
    // or readable by others), once per run. Without a prompt that problem is thrown instead.
    void setNoticeHook(std::function<void(const QString& message)> hook) { connector_.setNoticeHook(std::move(hook)); }
    // Runs after every successful connection, before the request that caused it.
    void addConnectedHook(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }
    // Told true when the session starts waiting for the server (connecting, or a request) and
    // false when it stops, also on errors; nested waits count once, and a login prompt is no
    // wait. For a busy cursor.
    void setBusyHook(std::function<void(bool busy)> hook) { busyHook_ = std::move(hook); }
    const std::function<void(bool busy)>& busyHook() const { return busyHook_; }
    // Called every few tens of milliseconds while a reply is awaited, so that the caller can keep
    // its window alive; false stops the wait as a lost reply (the request is cancelled on the
    // server, the connection dropped, ConnectionLost thrown). A reply that comes at once never
    // calls it. While connecting it is called too; false there gives up on every host with the
    // cannot-connect error. While it runs the session refuses to be used (std::logic_error): a request made
    // from inside another's wait is a fault of the caller's. Should it throw, the request is
    // cancelled the same way and its exception goes on.
    void setWaitHook(WaitHook hook);

    // Connects and logs in unless connected; throws db::Error or db::Aborted. After a lost
    // connection the other hosts are tried before the one it was to.
    void open();
    void close();
    bool isOpen() const { return connector_.isOpen(); }
    // The host of the open connection, one of the settings' hosts; empty while not connected.
    QString currentHost() const { return connector_.currentHost(); }

    // Sends one statement and waits for its result within the reply time-out. A read is
    // repeated once after a broken connection; a write only when the connection was found
    // broken before it was sent. Throws db::Error with the server's message on failure; a
    // connection lost for good is told as lost, and when mending it failed as well, the error
    // carries that failure as its cause.
    // A read given the handle it was sent ahead with in this action takes the kept result and
    // goes nowhere; one whose text or values differ from what its handle was sent with is a
    // fault of the caller's: it goes on its own, with a warning. A write first drops every
    // kept result.
    ResultHandle execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind,
                         const Ahead& ahead = {});
    // A write whose readsAfter go with it in the same round trip; they are kept only when the
    // write succeeded, and after gets one handle for each.
    ResultHandle execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind,
                         const std::vector<Request>& readsAfter, std::vector<Ahead>& after);

    // One user action: the results of reads sent ahead are kept while one lives, and dropped
    // when the outermost ends, so that no action sees what was read for another.
    class Action {
    public:
        explicit Action(Session& session) : session_(session) { session_.ahead_.beginAction(); }
        ~Action() { session_.ahead_.endAction(); }
        Action(const Action&) = delete;
        Action& operator=(const Action&) = delete;

    private:
        Session& session_;
    };
    // Sends the reads an action is going to make in one round trip, each on its own (one that
    // fails does not stop the others), and keeps their results for execute: one handle for each
    // read, in order (equal reads share one statement). Sends nothing outside an action or while
    // not connected, and never throws: whatever goes wrong here, the read itself meets again, as
    // it would have.
    std::vector<Ahead> sendAhead(const std::vector<Request>& reads);
    // The same for those reads whose handle (at the same place in handles) holds no kept result
    // yet, such as reads a caller was not given handles for; handles then has one for each read.
    void sendAhead(const std::vector<Request>& reads, std::vector<Ahead>& handles);
    // The handle's read is kept in this action.
    bool holds(const Ahead& ahead) const { return ahead_.find(ahead) != nullptr; }
    // Off, nothing is sent ahead and every read goes on its own when asked, as before: to compare
    // what reaches the server either way.
    void setSendAhead(bool on) { ahead_.setOn(on); }
    // Primary keys the schema is known to give, for building reads sent ahead before the keys
    // were looked up; the look-up goes in the same round trip, and a read built on a key that
    // turns out otherwise simply finds no kept result.
    void expectPrimaryKey(const QString& table, const QStringList& columns) { keys_.expect(table, columns); }
    // The key a read sent ahead is built on: the one looked up, else the one expected; empty
    // when neither is known.
    QStringList primaryKeyAhead(const QString& table) const { return keys_.ahead(table); }
    quint64 keptResultsUsed() const { return ahead_.used(); }

    // Sends a write with its request id in one transaction, in one round trip (OnceWriter).
    // When the reply is lost, it reconnects, looks the id up and sends the write again only if
    // it was not stored; a write whose id is already stored counts as stored. Gives the rows
    // written. Throws db::Error (ConnectionLost when the outcome stays unknown) or db::Aborted;
    // outcomeUnknown then tells whether the write may have been stored.
    // readsAfter go in the same round trip after the commit and are kept only when it succeeded.
    int executeOnce(const QString& sql, const std::vector<ParamValue>& params, const OnceOnly& once,
                    const QString& requestId, bool* outcomeUnknown = nullptr,
                    const std::vector<Request>& readsAfter = {}, std::vector<Ahead>* after = nullptr);
    // Settles a request whose outcome is unknown: true when it was stored; when false, it never
    // will be. Safe to repeat. Throws db::Error or db::Aborted.
    bool settle(const OnceOnly& once, const QString& requestId);

    // The table's primary key columns, looked up once per session, together with those of the
    // tables whose keys are expected and not yet looked up.
    QStringList primaryKey(const QString& table);

    quint64 roundTrips() const { return roundTrips_; }
    quint64 connectionsMade() const { return connections_; }

    // Called for every statement each time it is sent (a read repeated after a reconnect
    // again), once roundTrips() has counted its round trip, so the statements of one pipeline
    // see the same count. For benchmarks; an observer must not throw nor add or remove
    // observers. Gives the id to remove it by.
    int addStatementObserver(StatementObserver observer);
    void removeStatementObserver(int id);

    // Name the host of the connection that was lost, and the host that answered the last attempt
    // to connect (else all the settings' hosts).
    QString lostMessage() const;
    QString cannotConnectMessage() const;

private:
    friend class OnceWriter;

    enum class Outcome { Done, BrokenBeforeSend, BrokenAfterSend };
    struct Statement {
        QByteArray text;
        const std::vector<ParamValue>* params;
        bool sync = false; // a sync point after it: an error before it skips nothing after it
    };
    // What a request may do when its connection broke once it was sent, and so may have
    // reached the server: never go again (a write), go again once (a read), or go again each
    // time (a write made exactly once, which looks itself up first).
    enum class Resend { Never, Once, Always };
    // The one retry loop of reads and writes: connects and runs attempt until it gives Done, at
    // most three times; attempt is told whether an earlier one may have reached the server.
    void retry(Resend resend, const std::function<Outcome(bool reached)>& attempt);
    // Mends the connection for the next request, then tells this one's as lost; a mend that
    // fails goes with the error as its cause.
    [[noreturn]] void throwLost();

    ResultHandle readKept(const ReadAhead::Kept& kept);
    // Adds the reads to a round trip, each after a sync point.
    void appendReads(std::vector<Statement>& statements, const std::vector<Request>& reads) const;
    // Keeps the reads' results, from results[first] on: one handle for each read; empty for
    // those not kept.
    std::vector<Ahead> keepResults(const std::vector<Request>& reads, std::vector<ResultHandle>& results,
                                   size_t first);
    bool brokenWhileIdle();
    // One statement on its own, or several in one pipeline (one result each).
    Outcome sendAndWait(const std::vector<Statement>& statements, std::vector<ResultHandle>& results);
    Outcome waitForResult(PGconn* conn, const QElapsedTimer& clock, ResultHandle& result);
    void checkResult(const PGresult* result) const;
    void dropConnection() { connector_.drop(); }
    // Marks a wait for the server for as long as it lives.
    class Waiting {
    public:
        explicit Waiting(Session& session);
        ~Waiting();
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        Session& session_;
    };
    void setWaiting(bool waiting);
    // Asks the wait hook whether to go on waiting; cancels the request when not, or when it throws.
    bool keepWaiting(PGconn* conn, const QElapsedTimer& clock);
    bool askWaitHook(const WaitState& wait);
    void refuseInsideWait() const;
    void asking(bool asking); // the login prompt lifts the mark meanwhile

    QString name_;
    Connector connector_;
    ReadAhead ahead_;
    std::vector<std::function<void()>> hooks_;
    std::function<void(bool)> busyHook_;
    WaitHook waitHook_;
    bool inWaitHook_ = false;
    int waits_ = 0;
    bool lifted_ = false;
    PrimaryKeys keys_;
    quint64 roundTrips_ = 0;
    quint64 connections_ = 0;
    std::vector<std::pair<int, StatementObserver>> observers_;
    int lastObserver_ = 0;
};

} // namespace db
