#include "platform/db/session.h"

#include "platform/db/error.h"

#include <QElapsedTimer>

#include <poll.h>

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
    if (settingsLoaded_) {
        if (!host.isEmpty())
            settings_.host = host;
        if (port != 0)
            settings_.port = port;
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
}

QString Session::lostMessage() const
{
    return QStringLiteral("The connection to the database server at '%1' has been lost").arg(settings_.host);
}

QString Session::tlsReason(const QString& libpqMessage) const
{
    // Told apart because the user can do nothing about them but call the administrator; other
    // failures (the server away) keep the plain message.
    if (libpqMessage.contains(QLatin1String("certificate verify failed")) ||
        libpqMessage.contains(QLatin1String("root certificate")))
        return QStringLiteral(": the server's certificate cannot be verified with the CA certificate '%1'")
            .arg(settings_.caCertificate);
    if (libpqMessage.contains(QLatin1String("does not match host name")))
        return QStringLiteral(": the server's certificate is not made for '%1'").arg(settings_.host);
    if (libpqMessage.contains(QLatin1String("server does not support SSL")))
        return QStringLiteral(": the server offers no encrypted connection");
    return {};
}

QString Session::cannotConnectMessage() const
{
    return QStringLiteral("A connection to the database server at '%1' cannot be established").arg(settings_.host);
}

ConnectionHandle Session::tryConnect(const LoginCredentials* entered, bool& loginRefused, QString& why)
{
    ConnectionHandle conn = connectTo(settings_, entered);
    loginRefused = false;
    if (conn && PQstatus(conn.get()) == CONNECTION_OK)
        return conn;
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
    conn_.reset();
    if (!settingsLoaded_) {
        settings_ = ConnectionSettings::load(settingsFile_);
        settingsLoaded_ = true;
        if (!hostOverride_.isEmpty())
            settings_.host = hostOverride_;
        if (portOverride_ != 0)
            settings_.port = portOverride_;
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
    conn_.reset();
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
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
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
            pollfd p{PQsocket(conn), POLLIN, 0};
            const int ready = left > 0 ? ::poll(&p, 1, int(qMin<qint64>(left, 1000))) : 0;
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
    // A pipeline that cannot be sent whole leaves the connection in no state to reuse.
    const auto pipelineFailed = [this, conn] {
        const QString message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        dropConnection();
        return Error(Error::Statement, message);
    };
    if (pipeline && !PQenterPipelineMode(conn))
        throw pipelineFailed();
    for (const Statement& statement : statements) {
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
    }
    if (pipeline && !PQpipelineSync(conn))
        return Outcome::BrokenAfterSend;

    QElapsedTimer clock;
    clock.start();
    results.clear();
    for (size_t i = 0; i < statements.size() + (pipeline ? 1 : 0); ++i) {
        ResultHandle result(nullptr, &PQclear);
        const Outcome outcome = waitForResult(conn, clock, result);
        if (outcome != Outcome::Done)
            return outcome;
        results.push_back(std::move(result));
    }
    if (pipeline) {
        results.pop_back(); // the sync
        if (!PQexitPipelineMode(conn))
            return Outcome::BrokenAfterSend;
    }
    return Outcome::Done;
}

void Session::checkResult(const ResultHandle& result) const
{
    if (!result)
        throw Error(Error::Statement, QString::fromUtf8(PQerrorMessage(conn_.get())).trimmed());
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        QString message = QString::fromUtf8(PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY)).trimmed();
        if (message.isEmpty())
            message = QString::fromUtf8(PQresultErrorMessage(result.get())).trimmed();
        throw Error(Error::Statement, message, PQresultErrorField(result.get(), PG_DIAG_SQLSTATE));
    }
}

ResultHandle Session::execute(const QString& sql, const std::vector<ParamValue>& params, Kind kind)
{
    const Waiting waiting(*this);
    const QByteArray text = sql.toUtf8();
    std::vector<ResultHandle> results;
    bool repeated = false;
    for (int attempt = 1;; ++attempt) {
        open();
        const Outcome outcome = sendAndWait({{text, &params}}, results);
        if (outcome == Outcome::Done)
            break;
        dropConnection();
        // A write that may have reached the server is not sent again: it may have been stored.
        if (attempt >= 3 || (outcome == Outcome::BrokenAfterSend && (kind == Kind::Write || repeated))) {
            try {
                open();
            } catch (...) {
            }
            throw Error(Error::ConnectionLost, lostMessage());
        }
        if (outcome == Outcome::BrokenAfterSend)
            repeated = true;
    }
    checkResult(results.front());
    return std::move(results.front());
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
                         const QString& requestId, bool* outcomeUnknown)
{
    bool unknownHere = false;
    bool& unknown = outcomeUnknown ? *outcomeUnknown : unknownHere;
    unknown = false;
    const Waiting waiting(*this);
    const std::vector<ParamValue> none;
    const std::vector<ParamValue> setting{text(once.setting), text(requestId)};
    const std::vector<ParamValue> id{text(requestId)};
    const QByteArray write = sql.toUtf8();
    const std::vector<Statement> transaction = {{"BEGIN", &none},
                                                {"SELECT set_config($1, $2, true)", &setting},
                                                {write, &params},
                                                {"COMMIT", &none}};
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
            for (const ResultHandle& r : results)
                if (metConstraint(r.get(), once.constraint))
                    return 1; // stored by an earlier attempt
            for (const ResultHandle& r : results)
                checkResult(r);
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
    ParamValue name;
    name.isNull = false;
    name.text = key.toUtf8();
    const ResultHandle res = execute(
        QStringLiteral("SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
                       "ANY (i.indkey) WHERE i.indrelid = $1::regclass AND i.indisprimary "
                       "ORDER BY array_position(i.indkey::int2[], a.attnum)"),
        {name}, Kind::Read);
    QStringList columns;
    for (int r = 0; r < PQntuples(res.get()); ++r)
        columns << QString::fromUtf8(PQgetvalue(res.get(), r, 0));
    if (columns.isEmpty())
        throw Error(Error::Statement, QStringLiteral("Table '%1' has no primary key").arg(table));
    keys_.insert(key, columns);
    return columns;
}

} // namespace db
