#include "platform/db/session.h"

#include "platform/db/error.h"
#include "platform/db/socketwait.h"

#include <QElapsedTimer>

#include <algorithm>
#include <thread>

namespace db {

namespace {

void ignoreNotice(void*, const char*) {}

// Cancels a request without blocking the caller: reaching the server may itself take long.
void cancelInBackground(PGconn* conn)
{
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

Session::Session(QString name) : name_(std::move(name)) {}

Session::~Session() = default;

void Session::setSettings(const ConnectionSettings& settings)
{
    close();
    settings_ = settings;
    settingsLoaded_ = true;
}

void Session::setOverrides(const QString& host, int port)
{
    close();
    hostOverride_ = host;
    portOverride_ = port;
    if (settingsLoaded_)
        applyOverrides();
}

void Session::applyOverrides()
{
    // One host for the whole list: the per-user settings name a single server.
    if (!hostOverride_.isEmpty()) {
        settings_.host = hostOverride_;
        settings_.ports.clear();
    }
    if (portOverride_ != 0) {
        settings_.port = portOverride_;
        settings_.ports.clear();
    }
}

void Session::setSettingsFile(const QString& path)
{
    close();
    settingsFile_ = path;
    settingsLoaded_ = false;
}

bool Session::isOpen() const
{
    return conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
}

void Session::close()
{
    conn_.reset();
    current_ = {};
    lost_ = {};
}

QString Session::currentHost() const
{
    return isOpen() ? current_.host : QString();
}

QString Session::lostMessage() const
{
    const QString host = !lost_.host.isEmpty() ? lost_.host : !current_.host.isEmpty() ? current_.host : settings_.host;
    return QStringLiteral("The connection to the database server at '%1' has been lost").arg(host);
}

QString Session::failedHost() const
{
    return failed_.host.isEmpty() ? settings_.host : failed_.host;
}

QString Session::tlsReason(const QString& libpqMessage) const
{
    // Told apart because the user can do nothing about them but call the administrator; other
    // failures (the server away) keep the plain message.
    switch (tlsProblem(libpqMessage)) {
    case TlsProblem::Unverified:
        return QStringLiteral(": the server's certificate cannot be verified with the CA certificate '%1'")
            .arg(settings_.caCertificate);
    case TlsProblem::WrongHost:
        return QStringLiteral(": the server's certificate is not made for '%1'").arg(failedHost());
    case TlsProblem::NoTls:
        return QStringLiteral(": the server offers no encrypted connection");
    case TlsProblem::NoChannelBinding:
        return QStringLiteral(": the server did not ask for the password by scram-sha-256 bound to the encrypted "
                              "connection; the password was not sent");
    case TlsProblem::None:
        break;
    }
    return {};
}

QString Session::cannotConnectMessage() const
{
    return QStringLiteral("A connection to the database server at '%1' cannot be established").arg(failedHost());
}

ConnectionHandle Session::tryConnect(const LoginCredentials* entered, bool& loginRefused, QString& why)
{
    Endpoint answered;
    ConnectionHandle conn = connectTo(settings_, entered, &answered, lost_);
    loginRefused = false;
    if (conn && PQstatus(conn.get()) == CONNECTION_OK) {
        current_ = answered;
        failed_ = {};
        return conn;
    }
    failed_ = answered;
    // Only the server's refusal of the login (or a password it asked for and none at hand) lets
    // the user type another pair; a failure once logged in is not the pair's fault.
    loginRefused = db::loginRefused(conn.get());
    if (conn)
        why = QString::fromUtf8(PQerrorMessage(conn.get()));
    return ConnectionHandle(nullptr, &PQfinish);
}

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

Session::Idle::Idle(Session& session) : session_(session), lifted_(session.waits_ > 0)
{
    if (lifted_)
        session_.setWaiting(false);
}

Session::Idle::~Idle()
{
    if (lifted_)
        session_.setWaiting(true);
}

void Session::setWaiting(bool waiting)
{
    if (busyHook_)
        busyHook_(waiting);
}

void Session::open()
{
    if (isOpen())
        return;
    const Waiting waiting(*this);
    if (conn_)
        dropConnection(); // found broken
    if (!settingsLoaded_) {
        settings_ = ConnectionSettings::load(settingsFile_);
        settingsLoaded_ = true;
        applyOverrides();
    }

    LoginCredentials typed;
    bool haveTyped = storedPairDiscarded_ && !entered_.user.isEmpty();
    if (haveTyped)
        typed = entered_;
    int attempt = 1;
    if (!storedPairDiscarded_ && prompt_) {
        // An unusable password file counts as the stored pair refused: said once, then typed.
        try {
            checkPasswordFile(settings_.passwordFile);
        } catch (const Error& problem) {
            storedPairDiscarded_ = true;
            entered_ = {};
            attempt = 2;
            if (noticeHook_) {
                const Idle telling(*this);
                noticeHook_(problem.message());
            }
        }
    } else if (!storedPairDiscarded_) {
        checkPasswordFile(settings_.passwordFile);
    }
    for (;; ++attempt) {
        if (storedPairDiscarded_ && !haveTyped) {
            typed = {};
            const Idle asking(*this);
            if (!prompt_ || !prompt_(typed))
                throw Aborted{};
            haveTyped = true;
        }
        bool refused = false;
        QString why;
        ConnectionHandle conn = tryConnect(storedPairDiscarded_ ? &typed : nullptr, refused, why);
        if (conn) {
            conn_ = std::move(conn);
            if (storedPairDiscarded_)
                entered_ = typed;
            break;
        }
        if (!refused)
            throw Error(Error::ConnectFailed, cannotConnectMessage() + tlsReason(why));
        if (attempt >= 3)
            throw Error(Error::LoginFailed,
                        cannotConnectMessage() + QStringLiteral(", the login information provided is invalid"));
        storedPairDiscarded_ = true;
        entered_ = {};
        haveTyped = false;
    }

    PQsetNoticeProcessor(conn_.get(), ignoreNotice, nullptr);
    ++connections_;
    for (const auto& hook : hooks_)
        hook();
}

void Session::dropConnection()
{
    if (conn_)
        lost_ = current_;
    conn_.reset();
    current_ = {};
}

bool Session::brokenWhileIdle()
{
    if (!isOpen())
        return true;
    const int fd = PQsocket(conn_.get());
    if (fd < 0)
        return true;
    // Whatever arrived while idle is a notice or the server closing: after a restart the first
    // read takes the notice and the next one sees the close.
    for (int reads = 0; reads < 64; ++reads) {
        if (waitForSocket(fd, SocketEvent::Readable, 0) <= 0)
            return false;
        if (!PQconsumeInput(conn_.get()) || PQstatus(conn_.get()) == CONNECTION_BAD)
            return true;
        while (PGnotify* n = PQnotifies(conn_.get()))
            PQfreemem(n);
    }
    return false;
}

Session::Outcome Session::waitForResult(PGconn* conn, const QElapsedTimer& clock, ResultHandle& result)
{
    const qint64 limit = settings_.replyTimeout.count();
    ResultHandle last(nullptr, &PQclear);
    for (;;) {
        while (PQisBusy(conn)) {
            const qint64 left = limit - clock.elapsed();
            const int ready =
                left > 0 ? waitForSocket(PQsocket(conn), SocketEvent::Readable, int(qMin<qint64>(left, 1000))) : 0;
            if (ready == 0 && clock.elapsed() >= limit) {
                cancelInBackground(conn);
                dropConnection();
                throw Error(Error::ConnectionLost, lostMessage());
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
    if (PQstatus(conn) == CONNECTION_BAD)
        return Outcome::BrokenAfterSend;
    result = std::move(last);
    return Outcome::Done;
}

Session::Outcome Session::sendAndWait(const std::vector<Statement>& statements, std::vector<ResultHandle>& results)
{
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
    PGconn* conn = conn_.get();
    const bool pipeline = statements.size() > 1;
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
            values.push_back(p.isNull ? nullptr : p.text.constData());
            types.push_back(p.type);
        }
        if (!PQsendQueryParams(conn, statement.text.constData(), int(values.size()), types.data(), values.data(),
                               nullptr, nullptr, 0)) {
            if (PQstatus(conn) == CONNECTION_BAD)
                return Outcome::BrokenAfterSend;
            if (pipeline)
                throw pipelineFailed();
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

void Session::checkResult(const PGresult* result) const
{
    if (!result)
        throw Error(Error::Statement, QString::fromUtf8(PQerrorMessage(conn_.get())).trimmed());
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        QString message = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)).trimmed();
        if (message.isEmpty())
            message = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        throw Error(Error::Statement, message, PQresultErrorField(result, PG_DIAG_SQLSTATE));
    }
}

ResultHandle Session::execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind,
                              const Ahead& ahead)
{
    if (kind == Kind::Write)
        return executeWrite(sql, params, {}, nullptr);
    if (const Kept* k = kept(ahead)) {
        if (k->request.sql == sql && k->request.params == params)
            return readKept(*k);
        qWarning("db: a read sent ahead is not the read executed with its handle; it goes on its own: %s",
                 qPrintable(sql.simplified().left(120)));
    } else if (!ahead.isEmpty() && ahead.session_ != this) {
        qWarning("db: a read was given the handle of another session's; it goes on its own");
    }
    const Waiting waiting(*this);
    std::vector<Statement> statements{{sql.toUtf8(), &params}};
    std::vector<ResultHandle> results;
    bool repeated = false;
    for (int attempt = 1;; ++attempt) {
        open();
        const Outcome outcome = sendAndWait(statements, results);
        if (outcome == Outcome::Done)
            break;
        dropConnection();
        if (attempt >= 3 || (outcome == Outcome::BrokenAfterSend && repeated)) {
            try {
                open();
            } catch (...) {
            }
            throw Error(Error::ConnectionLost, lostMessage());
        }
        if (outcome == Outcome::BrokenAfterSend)
            repeated = true;
    }
    checkResult(results.front().get());
    return std::move(results.front());
}

ResultHandle Session::execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind,
                              const std::vector<Request>& readsAfter, std::vector<Ahead>& after)
{
    after.assign(readsAfter.size(), Ahead());
    if (kind == Kind::Read)
        return execute(sql, params, kind);
    return executeWrite(sql, params, readsAfter, &after);
}

ResultHandle Session::executeWrite(const QString& sql, const std::vector<ParamValue>& params,
                                   const std::vector<Request>& readsAfter, std::vector<Ahead>* after)
{
    discardKept(); // what was read before a write may no longer hold
    const Waiting waiting(*this);
    std::vector<Statement> statements{{sql.toUtf8(), &params}};
    appendReads(statements, readsAfter);
    std::vector<ResultHandle> results;
    for (int attempt = 1;; ++attempt) {
        open();
        const Outcome outcome = sendAndWait(statements, results);
        if (outcome == Outcome::Done)
            break;
        dropConnection();
        // A write that may have reached the server is not sent again: it may have been stored.
        if (attempt >= 3 || outcome == Outcome::BrokenAfterSend) {
            try {
                open();
            } catch (...) {
            }
            throw Error(Error::ConnectionLost, lostMessage());
        }
    }
    checkResult(results.front().get());
    std::vector<Ahead> kept = keepResults(readsAfter, results, 1);
    if (after)
        *after = std::move(kept);
    return std::move(results.front());
}

ResultHandle Session::readKept(const Kept& k)
{
    ++keptUsed_;
    // Told once, as the read itself would have been; the next one connects anew.
    if (k.lost) {
        discardKept();
        throw Error(Error::ConnectionLost, lostMessage());
    }
    checkResult(k.result.get());
    // A handle may be used again in its action, and equal reads share a result: each use gets a
    // copy of its own.
    return ResultHandle(PQcopyResult(k.result.get(), PG_COPYRES_ATTRS | PG_COPYRES_TUPLES), &PQclear);
}

Session::Action::Action(Session& session) : session_(session)
{
    ++session_.actions_;
}

Session::Action::~Action()
{
    if (--session_.actions_ == 0)
        session_.discardKept();
}

const Session::Kept* Session::kept(const Ahead& ahead) const
{
    if (ahead.isEmpty() || ahead.session_ != this)
        return nullptr;
    for (const Kept& k : kept_)
        if (k.id == ahead.id_)
            return &k;
    return nullptr;
}

Ahead Session::keep(const Request& request, std::shared_ptr<PGresult> result, bool lost)
{
    kept_.push_back({++lastAhead_, request, std::move(result), lost});
    return Ahead(this, lastAhead_);
}

void Session::appendReads(std::vector<Statement>& statements, const std::vector<Request>& reads) const
{
    if (!sendAheadOn_)
        return;
    if (!reads.empty() && !statements.empty())
        statements.back().sync = true;
    for (const Request& r : reads)
        statements.push_back({r.sql.toUtf8(), &r.params, true});
}

std::vector<Ahead> Session::keepResults(const std::vector<Request>& reads, std::vector<ResultHandle>& results,
                                        size_t first)
{
    std::vector<Ahead> handles(reads.size());
    if (actions_ == 0 || !sendAheadOn_)
        return handles;
    for (size_t i = 0; i < reads.size() && first + i < results.size(); ++i)
        if (results[first + i])
            handles[i] = keep(reads[i], std::shared_ptr<PGresult>(results[first + i].release(), &PQclear), false);
    return handles;
}

std::vector<Ahead> Session::sendAhead(const std::vector<Request>& reads)
{
    std::vector<Ahead> handles(reads.size());
    if (actions_ == 0 || !sendAheadOn_ || !isOpen())
        return handles;
    // Equal reads go once; each has its place in what is sent.
    std::vector<Request> wanted;
    std::vector<size_t> place(reads.size(), SIZE_MAX);
    for (size_t i = 0; i < reads.size(); ++i) {
        if (reads[i].sql.isEmpty())
            continue;
        const auto found = std::find(wanted.begin(), wanted.end(), reads[i]);
        place[i] = size_t(found - wanted.begin());
        if (found == wanted.end())
            wanted.push_back(reads[i]);
    }
    if (wanted.empty())
        return handles;
    const Waiting waiting(*this);
    const QStringList keyTables = keysToLookUp({});
    const std::vector<ParamValue> keyParams{tableList(keyTables)};
    std::vector<Statement> statements;
    if (!keyTables.isEmpty())
        statements.push_back({keysStatement().toUtf8(), &keyParams, true});
    appendReads(statements, wanted);
    std::vector<ResultHandle> results;
    Outcome outcome = Outcome::Done;
    std::vector<std::shared_ptr<PGresult>> got(wanted.size());
    std::vector<bool> lost(wanted.size(), false);
    try {
        outcome = sendAndWait(statements, results);
    } catch (const Error& e) {
        // The first of these reads would have waited as long: it is told the same.
        if (e.code() != Error::ConnectionLost)
            return handles;
        lost.assign(wanted.size(), true);
        outcome = Outcome::Done;
        results.clear();
    }
    if (outcome != Outcome::Done) {
        dropConnection(); // the reads connect again as they would have, without a message
        return handles;
    }
    size_t first = 0;
    if (!keyTables.isEmpty() && !results.empty()) {
        readKeys(results.front().get(), keyTables);
        first = 1;
    }
    if (!lost.front()) {
        for (size_t w = 0; w < wanted.size() && first + w < results.size(); ++w)
            got[w] = std::shared_ptr<PGresult>(results[first + w].release(), &PQclear);
    }
    std::vector<Ahead> sent(wanted.size());
    for (size_t w = 0; w < wanted.size(); ++w)
        if (got[w] || lost[w])
            sent[w] = keep(wanted[w], got[w], lost[w]);
    for (size_t i = 0; i < reads.size(); ++i)
        if (place[i] != SIZE_MAX)
            handles[i] = sent[place[i]];
    return handles;
}

void Session::sendAhead(const std::vector<Request>& reads, std::vector<Ahead>& handles)
{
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

void Session::expectPrimaryKey(const QString& table, const QStringList& columns)
{
    expectedKeys_.insert(table.toLower(), columns);
}

QStringList Session::primaryKeyAhead(const QString& table) const
{
    const QString key = table.toLower();
    if (const auto found = keys_.constFind(key); found != keys_.constEnd())
        return *found;
    return expectedKeys_.value(key);
}

QString Session::keysStatement()
{
    return QStringLiteral(
        "SELECT t.name, a.attname FROM unnest($1::text[]) WITH ORDINALITY AS t(name, n) "
        "JOIN pg_index i ON i.indrelid = to_regclass(t.name) AND i.indisprimary "
        "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) "
        "ORDER BY t.n, array_position(i.indkey::int2[], a.attnum)");
}

ParamValue Session::tableList(const QStringList& tables)
{
    // An array literal of quoted names: no name can end the element or the array.
    QStringList quoted;
    for (QString name : tables) {
        name.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted << u'"' + name + u'"';
    }
    return ParamValue{false, (u'{' + quoted.join(u',') + u'}').toUtf8(), 0};
}

void Session::readKeys(const PGresult* result, const QStringList& tables)
{
    if (!result || PQresultStatus(result) != PGRES_TUPLES_OK)
        return;
    QHash<QString, QStringList> found;
    for (int r = 0; r < PQntuples(result); ++r)
        found[QString::fromUtf8(PQgetvalue(result, r, 0)).toLower()] << QString::fromUtf8(PQgetvalue(result, r, 1));
    for (const QString& table : tables)
        if (const auto f = found.constFind(table.toLower()); f != found.constEnd())
            keys_.insert(table.toLower(), *f);
}

QStringList Session::keysToLookUp(const QString& also) const
{
    QStringList tables;
    if (!also.isEmpty())
        tables << also;
    QStringList expected = expectedKeys_.keys();
    expected.sort();
    for (const QString& t : expected)
        if (!keys_.contains(t) && !tables.contains(t))
            tables << t;
    return tables;
}

namespace {

ParamValue text(const QString& value)
{
    return ParamValue{false, value.toUtf8(), 0};
}

bool metConstraint(const PGresult* result, const QString& constraint)
{
    return result && PQresultStatus(result) == PGRES_FATAL_ERROR &&
           qstrcmp(PQresultErrorField(result, PG_DIAG_SQLSTATE), "23505") == 0 &&
           QString::fromUtf8(PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME)) == constraint;
}

} // namespace

int Session::executeOnce(const QString& sql, const std::vector<ParamValue>& params, const OnceOnly& once,
                         const QString& requestId, bool* outcomeUnknown, const std::vector<Request>& readsAfter,
                         std::vector<Ahead>* after)
{
    discardKept();
    if (after)
        after->assign(readsAfter.size(), Ahead());
    bool unknownHere = false;
    bool& unknown = outcomeUnknown ? *outcomeUnknown : unknownHere;
    unknown = false;
    const Waiting waiting(*this);
    const std::vector<ParamValue> none;
    const std::vector<ParamValue> setting{text(once.setting), text(requestId)};
    const std::vector<ParamValue> id{text(requestId)};
    const QByteArray write = sql.toUtf8();
    std::vector<Statement> transaction = {{"BEGIN", &none},
                                          {"SELECT set_config($1, $2, true)", &setting},
                                          {write, &params},
                                          {"COMMIT", &none}};
    const size_t inTransaction = transaction.size();
    appendReads(transaction, readsAfter);
    bool mayBeStored = false;
    for (int attempt = 1;; ++attempt) {
        try {
            open();
        } catch (const Error&) {
            if (!mayBeStored)
                throw;
            throw Error(Error::ConnectionLost, lostMessage());
        }
        if (mayBeStored) {
            const ResultHandle found = execute(once.lookup, id, Kind::Read);
            if (PQntuples(found.get()) > 0)
                return PQntuples(found.get());
        }
        std::vector<ResultHandle> results;
        unknown = true; // from here the write may reach the server, also when the reply times out
        const Outcome outcome = sendAndWait(transaction, results);
        if (outcome == Outcome::Done) {
            unknown = false; // the results tell
            if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
                std::vector<ResultHandle> ignored;
                if (sendAndWait({{"ROLLBACK", &none}}, ignored) != Outcome::Done)
                    dropConnection();
            }
            for (size_t i = 0; i < inTransaction; ++i)
                if (metConstraint(results[i].get(), once.constraint))
                    return 1; // stored by an earlier attempt
            for (size_t i = 0; i < inTransaction; ++i)
                checkResult(results[i].get());
            std::vector<Ahead> kept = keepResults(readsAfter, results, inTransaction); // read after the commit
            if (after)
                *after = std::move(kept);
            return QByteArray(PQcmdTuples(results[2].get())).toInt();
        }
        dropConnection();
        if (outcome == Outcome::BrokenAfterSend)
            mayBeStored = true;
        unknown = mayBeStored;
        if (attempt >= 3) {
            try {
                open();
            } catch (...) {
            }
            throw Error(Error::ConnectionLost, lostMessage());
        }
    }
}

bool Session::settle(const OnceOnly& once, const QString& requestId)
{
    discardKept(); // a request stored meanwhile would be missing from what was read before
    // The settle writes only what asking again finds the same, so it may be repeated as a read.
    const ResultHandle result = execute(once.settle, {text(requestId)}, Kind::Read);
    return PQntuples(result.get()) > 0 && !PQgetisnull(result.get(), 0, 0);
}

int Session::addStatementObserver(StatementObserver observer)
{
    observers_.emplace_back(++lastObserver_, std::move(observer));
    return lastObserver_;
}

void Session::removeStatementObserver(int id)
{
    std::erase_if(observers_, [id](const auto& o) { return o.first == id; });
}

QStringList Session::primaryKey(const QString& table)
{
    const QString key = table.toLower();
    if (const auto found = keys_.constFind(key); found != keys_.constEnd())
        return *found;
    const QStringList tables = keysToLookUp(key);
    const ResultHandle res = execute(keysStatement(), {tableList(tables)}, Kind::Read);
    readKeys(res.get(), tables);
    if (!keys_.contains(key))
        throw Error(Error::Statement, QStringLiteral("Table '%1' has no primary key").arg(table));
    return keys_.value(key);
}

} // namespace db
