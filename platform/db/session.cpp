/*
 * Runs SQL over one libpq connection and turns broken or silent connections into either a repeat
 * or one clear error. A request passes through execute into retry, which opens the connection and
 * calls sendAndWait; that sends one statement or a pipeline and collects each reply through
 * waitForResult. The Outcome handed back says whether the server can have seen the request, and
 * retry decides from it whether sending again is allowed. Reads sent ahead take the same sending
 * path but skip retry, and their results wait in ahead_ until execute asks for them by handle.
 * Public calls that use the connection first check inWaitHook_, since the wait hook runs in the
 * middle of a request.
 */
#include "platform/db/session.h"

#include "platform/db/error.h"
#include "platform/db/messages.h"
#include "platform/db/socketwait.h"

#include <QElapsedTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

namespace db {

namespace {

// Takes the place of libpq's default processor, which prints server notices to stderr.
void ignoreNotice(void*, const char*) {}

// Cancels a request without blocking the caller: reaching the server may itself take long.
void cancelInBackground(PGconn* conn)
{
    // The cancel object is a copy of what is needed to reach the server, so the thread can use it
    // after the caller has closed conn. It must be made while conn still exists. The thread owns
    // it and frees it.
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel)
        return;
    std::thread([cancel] {
        char error[256];
        PQcancel(cancel, error, sizeof error);
        PQfreeCancel(cancel);
    }).detach();
}

} // namespace

Session::Session(QString name) : name_(std::move(name))
{
    // The captured pointer stays valid because a session can be neither copied nor moved.
    connector_.setAskingHook([this](bool on) { asking(on); });
}

Session::~Session() = default;

void Session::setSettings(const ConnectionSettings& settings)
{
    connector_.setSettings(settings);
}

void Session::setOverrides(const QString& host, int port)
{
    connector_.setOverrides(host, port);
}

void Session::setSettingsFile(const QString& path)
{
    connector_.setSettingsFile(path);
}

void Session::close()
{
    // The hook is called from within waitForResult, which goes on using the connection once the
    // hook returns.
    refuseInsideWait();
    connector_.close();
}

QString Session::lostMessage() const
{
    return problemError(Problem::ConnectionLost, connector_.lostHost()).message();
}

QString Session::cannotConnectMessage() const
{
    return problemError(Problem::CannotConnect, connector_.failedHost()).message();
}

// Only the step from 0 to 1 tells the busy hook, and only the step back to 0 clears it. A read
// that has to connect goes 0, 1 (execute), 2 (open), 1, 0, and the hook hears true once and false
// once.
Session::Waiting::Waiting(Session& session) : session_(session)
{
    if (session_.waits_++ == 0)
        session_.setWaiting(true);
}

Session::Waiting::~Waiting()
{
    if (--session_.waits_ == 0)
        session_.setWaiting(false);
}

// waits_ is left alone while the prompt is up; only the hook is told. lifted_ remembers that the
// mark was really taken away, so a prompt shown outside any wait does not switch it on afterwards.
void Session::asking(bool on)
{
    if (on) {
        lifted_ = waits_ > 0;
        if (lifted_)
            setWaiting(false);
    } else if (lifted_) {
        lifted_ = false;
        setWaiting(true);
    }
}

void Session::setWaiting(bool waiting)
{
    if (busyHook_)
        busyHook_(waiting);
}

void Session::open()
{
    refuseInsideWait();
    if (isOpen())
        return;
    const Waiting waiting(*this);
    if (!connector_.open())
        return;
    // Set again after each connect, as every new PGconn starts with the default processor. The
    // connected hooks below run while this function's waiting mark still stands.
    PQsetNoticeProcessor(connector_.connection(), ignoreNotice, nullptr);
    ++connections_;
    for (const auto& hook : hooks_)
        hook();
}

// Looks for a connection the server closed while nobody was reading, without waiting for anything.
// Finding this out before sending is what lets retry repeat even a write.
bool Session::brokenWhileIdle()
{
    if (!isOpen())
        return true;
    const int fd = PQsocket(connector_.connection());
    if (fd < 0)
        return true;
    // Whatever arrived while idle is a notice or the server closing: after a restart the first
    // read takes the notice and the next one sees the close.
    for (int reads = 0; reads < 64; ++reads) {
        // A time-out of 0 only polls. Nothing to read means that no close has arrived, so the
        // connection counts as usable.
        if (waitForSocket(fd, SocketEvent::Readable, 0) <= 0)
            return false;
        if (!PQconsumeInput(connector_.connection()) || PQstatus(connector_.connection()) == CONNECTION_BAD)
            return true;
        // Each notification is allocated by libpq and would pile up if it were not taken and freed
        // here.
        while (PGnotify* n = PQnotifies(connector_.connection()))
            PQfreemem(n);
    }
    return false;
}

// Collects one statement's reply, or one sync marker, and leaves whatever follows for the next
// call. The clock is the caller's, so all calls of one round trip draw on the same time-out.
Session::Outcome Session::waitForResult(PGconn* conn, const QElapsedTimer& clock, ResultHandle& result)
{
    const qint64 limit = settings().replyTimeout.count();
    ResultHandle last(nullptr, &PQclear);
    for (;;) {
        // PQgetResult blocks while the connection is busy, which would bypass both the time-out
        // and the hook, so it is called only once PQisBusy says no.
        while (PQisBusy(conn)) {
            const qint64 left = limit - clock.elapsed();
            // Short slices while someone keeps a window alive meanwhile; a ready socket ends any.
            const qint64 slice = waitHook_ ? 20 : 1000;
            // With a limit of 5000 ms and 4990 gone, the wait is 10 ms even if the slice is 20.
            // With nothing left there is no wait at all, ready stays 0 and the branch below gives
            // up.
            const int ready =
                left > 0 ? waitForSocket(PQsocket(conn), SocketEvent::Readable, int(qMin<qint64>(left, slice))) : 0;
            // Cancelled or timed out: the reply is lost, whatever the server does with the request.
            if (ready == 0 && (clock.elapsed() >= limit || !keepWaiting(conn, clock))) {
                // The cancel needs the live connection, so it comes before the drop. The error is
                // thrown rather than returned as an Outcome, which ends retry's loop: execute does
                // not send a timed-out request a second time.
                cancelInBackground(conn);
                dropConnection();
                throw problemError(Problem::ConnectionLost, connector_.lostHost());
            }
            if (ready > 0 && (!PQconsumeInput(conn) || PQstatus(conn) == CONNECTION_BAD))
                return Outcome::BrokenAfterSend;
        }
        PGresult* r = PQgetResult(conn);
        if (!r)
            break;
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) { // a pipeline's end: no NULL follows it
            last.reset(r);
            break;
        }
        // Keep the first error, else the last result.
        if (!last || PQresultStatus(last.get()) != PGRES_FATAL_ERROR)
            last.reset(r);
        else
            PQclear(r);
    }
    // Checked before the result is handed over: a server that shuts down may send an error first,
    // and that has to count as a broken connection, not as the statement's own failure.
    if (PQstatus(conn) == CONNECTION_BAD)
        return Outcome::BrokenAfterSend;
    result = std::move(last);
    return Outcome::Done;
}

void Session::setWaitHook(WaitHook hook)
{
    waitHook_ = std::move(hook);
    // Connecting goes through askWaitHook too, so the session refuses requests from inside the
    // hook then as well. No request is out yet, so there is nothing for keepWaiting to cancel.
    if (waitHook_)
        connector_.setConnectWait([this](const QString& host, qint64 elapsedMs) { return askWaitHook({host, elapsedMs}); });
    else
        connector_.setConnectWait({});
}

bool Session::askWaitHook(const WaitState& wait)
{
    inWaitHook_ = true;
    try {
        const bool keep = waitHook_(wait);
        inWaitHook_ = false;
        return keep;
    } catch (...) {
        // Without this reset every later request would be refused as made from inside a wait.
        inWaitHook_ = false;
        throw;
    }
}

// A false answer is only passed on, and waitForResult then cancels and drops. An exception skips
// that code, so the same two steps are done here before it goes on.
bool Session::keepWaiting(PGconn* conn, const QElapsedTimer& clock)
{
    if (!waitHook_)
        return true;
    try {
        return askWaitHook({connector_.currentHost(), clock.elapsed()});
    } catch (...) {
        cancelInBackground(conn);
        dropConnection();
        throw;
    }
}

void Session::refuseInsideWait() const
{
    // One connection carries one request at a time; a second one sent meanwhile would take the
    // first one's reply.
    if (inWaitHook_)
        throw std::logic_error("db: a request was made while the session waits for another");
}

Session::Outcome Session::sendAndWait(const std::vector<Statement>& statements, std::vector<ResultHandle>& results)
{
    // Returns before the round trip is counted and before the observers are told, so an attempt
    // that finds the connection dead leaves no trace in either.
    if (brokenWhileIdle())
        return Outcome::BrokenBeforeSend;

    ++roundTrips_;
    // Before anything goes out, so that nothing an observer does meets a half-sent pipeline.
    if (!observers_.empty())
        for (const Statement& statement : statements) {
            const QString sql = QString::fromUtf8(statement.text);
            for (const auto& [id, observe] : observers_)
                observe(sql, *statement.params);
        }
    PGconn* conn = connector_.connection();
    const bool pipeline = statements.size() > 1;
    // Used for sending and again for reading, so that exactly as many sync markers are awaited as
    // were sent. Three statements without the sync flag get one sync, after the last; a write
    // followed by two reads from appendReads gets three. A single statement uses no pipeline and
    // gets none.
    const auto syncAfter = [&](size_t i) { return pipeline && (statements[i].sync || i + 1 == statements.size()); };
    // A pipeline that cannot be sent whole leaves the connection in no state to reuse.
    const auto pipelineFailed = [this, conn] {
        const QString message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        dropConnection();
        return Error(Error::Statement, message);
    };
    if (pipeline && !PQenterPipelineMode(conn))
        throw pipelineFailed();
    for (size_t i = 0; i < statements.size(); ++i) {
        const Statement& statement = statements[i];
        std::vector<const char*> values;
        std::vector<Oid> types;
        for (const ParamValue& p : *statement.params) {
            // A null pointer is sent as SQL NULL, while an empty text is still a valid pointer and
            // arrives as an empty string. Passing no lengths and no formats below makes every
            // value a zero-terminated text.
            values.push_back(p.isNull ? nullptr : p.text.constData());
            types.push_back(p.type);
        }
        if (!PQsendQueryParams(conn, statement.text.constData(), int(values.size()), types.data(), values.data(),
                               nullptr, nullptr, 0)) {
            // Part of the request may already have gone out, so this counts as possibly received.
            if (PQstatus(conn) == CONNECTION_BAD)
                return Outcome::BrokenAfterSend;
            if (pipeline)
                throw pipelineFailed();
            // The connection still works and only this statement was refused. The null result
            // makes checkResult throw with the connection's error message.
            results.clear();
            results.emplace_back(nullptr, &PQclear);
            return Outcome::Done;
        }
        if (syncAfter(i) && !PQpipelineSync(conn))
            return Outcome::BrokenAfterSend;
    }

    // One time-out for the whole round trip.
    QElapsedTimer clock;
    clock.start();
    // retry hands the same vector to each attempt, so results of a broken one are cleared away.
    results.clear();
    for (size_t i = 0; i < statements.size(); ++i) {
        ResultHandle result(nullptr, &PQclear);
        Outcome outcome = waitForResult(conn, clock, result);
        if (outcome != Outcome::Done)
            return outcome;
        results.push_back(std::move(result));
        if (syncAfter(i)) {
            ResultHandle sync(nullptr, &PQclear);
            outcome = waitForResult(conn, clock, sync);
            if (outcome != Outcome::Done)
                return outcome;
        }
    }
    if (pipeline && !PQexitPipelineMode(conn))
        return Outcome::BrokenAfterSend;
    return Outcome::Done;
}

// Accepts only a finished command or a set of rows; any other status is thrown as a statement
// error with its SQLSTATE. The full message is used only when the result has no primary one.
void Session::checkResult(const PGresult* result) const
{
    if (!result)
        throw Error(Error::Statement, QString::fromUtf8(PQerrorMessage(connector_.connection())).trimmed());
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        QString message = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)).trimmed();
        if (message.isEmpty())
            message = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        throw Error(Error::Statement, message, PQresultErrorField(result, PG_DIAG_SQLSTATE));
    }
}

// With Once, a read that breaks after sending is tried again, and a second such break ends it.
// With Never, the first break after sending is final. A break before sending leaves reached as it
// was and only uses up one of the three attempts. Exceptions from attempt are not caught, so they
// end the loop.
void Session::retry(Resend resend, const std::function<Outcome(bool reached)>& attempt)
{
    bool reached = false; // an earlier attempt may have reached the server
    for (int n = 1;; ++n) {
        try {
            open();
        } catch (const Error&) {
            // A write that is sent again until it is known may be stored already: its outcome
            // is what the user is told of, and why it stays unknown goes with it.
            if (resend == Resend::Always && reached)
                throw problemError(Problem::ConnectionLost, connector_.lostHost()).setCause(std::current_exception());
            throw;
        }
        const Outcome outcome = attempt(reached);
        if (outcome == Outcome::Done)
            return;
        dropConnection();
        const bool afterSend = outcome == Outcome::BrokenAfterSend;
        // A write that may have reached the server is not sent again: it may have been stored.
        if (n >= 3 || (afterSend && (resend == Resend::Never || (resend == Resend::Once && reached))))
            throwLost();
        reached = reached || afterSend;
    }
}

void Session::throwLost()
{
    // The message names the host that was lost, whichever the mend reaches.
    Error lost = problemError(Problem::ConnectionLost, connector_.lostHost());
    try {
        open();
    } catch (...) {
        lost.setCause(std::current_exception());
    }
    throw lost;
}

// Reads are served here and writes go to the overload below, which sends reads back here; the kind
// stays the same, so the two cannot call each other endlessly. A handle whose result was dropped
// is treated as no handle, without a warning.
ResultHandle Session::execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind,
                              const Ahead& ahead)
{
    refuseInsideWait();
    if (kind == Kind::Write) {
        std::vector<Ahead> none;
        return execute(sql, params, kind, {}, none);
    }
    if (const ReadAhead::Kept* k = ahead_.find(ahead)) {
        if (k->request.sql == sql && k->request.params == params)
            return readKept(*k);
        qWarning("db: a read sent ahead is not the read executed with its handle; it goes on its own: %s",
                 qPrintable(sql.simplified().left(120)));
    } else if (ahead_.isForeign(ahead)) {
        qWarning("db: a read was given the handle of another session's; it goes on its own");
    }
    const Waiting waiting(*this);
    const std::vector<Statement> statements{{sql.toUtf8(), &params}};
    std::vector<ResultHandle> results;
    retry(Resend::Once, [&](bool) { return sendAndWait(statements, results); });
    // Done leaves one result for each statement, null if it could not be sent, so front() exists.
    checkResult(results.front().get());
    return std::move(results.front());
}

ResultHandle Session::execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind,
                              const std::vector<Request>& readsAfter, std::vector<Ahead>& after)
{
    refuseInsideWait();
    // Sized before anything can throw, so the caller has one handle for each read even after a
    // failure. For a Kind::Read call the extra reads are not sent and their handles stay empty.
    after.assign(readsAfter.size(), Ahead());
    if (kind == Kind::Read)
        return execute(sql, params, kind);
    ahead_.drop(); // what was read before a write may no longer hold
    const Waiting waiting(*this);
    std::vector<Statement> statements{{sql.toUtf8(), &params}};
    appendReads(statements, readsAfter);
    std::vector<ResultHandle> results;
    retry(Resend::Never, [&](bool) { return sendAndWait(statements, results); });
    // Throws before keepResults, so reads that ran after a failed write are discarded. The write
    // is results[0], hence the reads start at 1.
    checkResult(results.front().get());
    after = keepResults(readsAfter, results, 1);
    return std::move(results.front());
}

ResultHandle Session::readKept(const ReadAhead::Kept& k)
{
    ahead_.countUse();
    // Told once, as the read itself would have been; the next one connects anew.
    if (k.lost) {
        // Drops every entry, including the one k refers to, so k must not be used after this. If
        // three reads were lost together, the first one executed throws here, and the other two
        // find nothing kept and go to the server.
        ahead_.drop();
        throw problemError(Problem::ConnectionLost, connector_.lostHost());
    }
    // Has to come before the copy: PQcopyResult gives a result marked as successful and does not
    // carry the error over.
    checkResult(k.result.get());
    // A handle may be used again in its action, and equal reads share a result: each use gets a
    // copy of its own.
    return ResultHandle(PQcopyResult(k.result.get(), PG_COPYRES_ATTRS | PG_COPYRES_TUPLES), &PQclear);
}

void Session::appendReads(std::vector<Statement>& statements, const std::vector<Request>& reads) const
{
    if (!ahead_.isOn())
        return;
    // Statements up to a sync form one implicit transaction. This sync closes the write's
    // transaction, so a read failing behind it cannot roll the write back.
    if (!reads.empty() && !statements.empty())
        statements.back().sync = true;
    // Only the address of the parameters is stored, so reads must outlive the sending of
    // statements.
    for (const Request& r : reads)
        statements.push_back({r.sql.toUtf8(), &r.params, true});
}

std::vector<Ahead> Session::keepResults(const std::vector<Request>& reads, std::vector<ResultHandle>& results,
                                        size_t first)
{
    std::vector<Ahead> handles(reads.size());
    if (!ahead_.keeping())
        return handles;
    // Ownership moves from the unique handle to a shared one, leaving results[first + i] empty. A
    // read without a result keeps an empty handle.
    for (size_t i = 0; i < reads.size() && first + i < results.size(); ++i)
        if (results[first + i])
            handles[i] = ahead_.keep(reads[i], std::shared_ptr<PGresult>(results[first + i].release(), &PQclear));
    return handles;
}

std::vector<Ahead> Session::sendAhead(const std::vector<Request>& reads)
{
    std::vector<Ahead> handles(reads.size());
    if (!ahead_.keeping() || !isOpen() || inWaitHook_) // the read itself refuses to go then
        return handles;
    const ReadAhead::Batch batch = ReadAhead::batchOf(reads);
    const std::vector<Request>& wanted = batch.distinct;
    if (wanted.empty())
        return handles;
    const Waiting waiting(*this);
    const QStringList keyTables = keys_.toLookUp({});
    const std::vector<ParamValue> keyParams{PrimaryKeys::tableList(keyTables)};
    std::vector<Statement> statements;
    // The key look-up goes first with its own sync, so its failure does not stop the reads. Its
    // result is then at index 0 and the reads start at 1.
    if (!keyTables.isEmpty())
        statements.push_back({PrimaryKeys::statement().toUtf8(), &keyParams, true});
    appendReads(statements, wanted);
    std::vector<ResultHandle> results;
    std::vector<Ahead> sent(wanted.size());
    try {
        if (sendAndWait(statements, results) != Outcome::Done) {
            dropConnection(); // the reads connect again as they would have, without a message
            return handles;
        }
        size_t first = 0;
        if (!keyTables.isEmpty()) {
            keys_.read(results.front().get(), keyTables);
            first = 1;
        }
        sent = keepResults(wanted, results, first);
    } catch (const Error& e) {
        // The first of these reads would have waited as long: it is told the same.
        if (e.code() != Error::ConnectionLost)
            return handles;
        // Each read is marked lost, even if some replies had come in, so that the action does not
        // wait out the full time-out again for the same silence.
        for (size_t w = 0; w < wanted.size(); ++w)
            sent[w] = ahead_.keep(wanted[w], nullptr, true);
    }
    // For reads A, B, A, two statements were sent, and the first and third handle are the same.
    for (size_t i = 0; i < reads.size(); ++i)
        if (batch.place[i] != ReadAhead::Batch::none)
            handles[i] = sent[batch.place[i]];
    return handles;
}

void Session::sendAhead(const std::vector<Request>& reads, std::vector<Ahead>& handles)
{
    // New places get empty handles, which count as missing. With three reads of which only the
    // second is kept, at becomes 0, 2 and just those two handles are replaced, by empty ones if
    // nothing could be sent.
    handles.resize(reads.size());
    std::vector<Request> missing;
    std::vector<size_t> at;
    for (size_t i = 0; i < reads.size(); ++i)
        if (!holds(handles[i])) {
            missing.push_back(reads[i]);
            at.push_back(i);
        }
    if (missing.empty())
        return;
    const std::vector<Ahead> sent = sendAhead(missing);
    for (size_t j = 0; j < at.size(); ++j)
        handles[at[j]] = sent[j];
}

int Session::executeOnce(const QString& sql, const std::vector<ParamValue>& params, const OnceOnly& once,
                         const QString& requestId, bool* outcomeUnknown, const std::vector<Request>& readsAfter,
                         std::vector<Ahead>* after)
{
    refuseInsideWait();
    // Local targets for callers that passed no pointer. The writer works on references, so a
    // caller's own variable holds what was set even when write throws.
    bool unknownHere = false;
    std::vector<Ahead> afterHere;
    return OnceWriter(*this).write(sql, params, once, requestId, outcomeUnknown ? *outcomeUnknown : unknownHere,
                                   readsAfter, after ? *after : afterHere);
}

bool Session::settle(const OnceOnly& once, const QString& requestId)
{
    refuseInsideWait();
    return OnceWriter(*this).settle(once, requestId);
}

int Session::addStatementObserver(StatementObserver observer)
{
    // Ids start at 1 and are not reused, so removing an observer twice cannot hit a later one.
    observers_.emplace_back(++lastObserver_, std::move(observer));
    return lastObserver_;
}

void Session::removeStatementObserver(int id)
{
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

QStringList Session::primaryKey(const QString& table)
{
    refuseInsideWait();
    if (const QStringList* known = keys_.known(table))
        return *known;
    // One query covers this table and the others still to be looked up, so later calls for those
    // can be answered without a round trip. If the table is still unknown after it, that is
    // reported as having no primary key.
    const QStringList tables = keys_.toLookUp(table.toLower());
    const ResultHandle res = execute(PrimaryKeys::statement(), {PrimaryKeys::tableList(tables)}, Kind::Read);
    keys_.read(res.get(), tables);
    if (const QStringList* known = keys_.known(table))
        return *known;
    throw problemError(Problem::NoPrimaryKey, table);
}

} // namespace db
