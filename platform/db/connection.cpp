#include "platform/db/connection.h"

#include "platform/db/error.h"
#include "platform/db/messages.h"
#include "platform/db/socketwait.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <vector>

namespace db {

namespace {

// One host, with a deadline of its own: libpq polled by hand moves on to no other host.
ConnectionHandle connectOne(const ConnectionSettings& settings, const Endpoint& to, const LoginCredentials* entered,
                            const ConnectWait& wait)
{
    // The server ends a statement a little after the client has given up on it, and waits for
    // a row lock about as long as 15 retries 100 ms apart would.
    const auto serverTimeout = settings.replyTimeout.count() + 5000;
    const QByteArray options = "-c statement_timeout=" + QByteArray::number(qint64(serverTimeout)) +
                               " -c lock_timeout=1500 -c DateStyle=ISO";
    const QByteArray host = to.host.toUtf8();
    const QByteArray port = QByteArray::number(to.port);
    const QByteArray database = settings.database.toUtf8();
    const QByteArray user = (entered ? entered->user : settings.user).toUtf8();
    const QByteArray password = entered ? entered->password.toUtf8() : QByteArray();
    const QByteArray passFile = QFile::encodeName(settings.passwordFile);
    const QByteArray rootCert = QFile::encodeName(settings.caCertificate);
    const QByteArray timeout = QByteArray::number(settings.connectTimeoutSeconds);

    // channel_binding=require: the password goes only into SCRAM bound to this TLS session; a
    // server that asks for it in clear text (or md5, or lets us in unasked) gets nothing.
    std::vector<const char*> keys = {"host", "port", "dbname", "user", "sslmode", "sslrootcert", "channel_binding",
                                     "client_encoding", "connect_timeout", "application_name", "options",
                                     "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                                     "target_session_attrs"};
    std::vector<const char*> values = {host.constData(), port.constData(), database.constData(), user.constData(),
                                       "verify-full", rootCert.constData(), "require", "UTF8", timeout.constData(),
                                       "Tarmelo", options.constData(), "1", "60", "10", "6", "read-write"};
    if (entered) {
        keys.push_back("password");
        values.push_back(password.constData());
    } else {
        keys.push_back("passfile");
        values.push_back(passFile.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    ConnectionHandle conn(PQconnectStartParams(keys.data(), values.data(), 0), &PQfinish);
    if (!conn || PQstatus(conn.get()) == CONNECTION_BAD)
        return conn;
    // The server's error code reaches the message only when asked for before the login.
    PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
    // Polled by hand, libpq leaves the connect time-out to us.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(settings.connectTimeoutSeconds);
    const qint64 slice = wait ? 20 : 1000; // short while someone keeps a window alive meanwhile
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return conn; // still not connected: the caller sees a failure
        const int socket = PQsocket(conn.get());
        const SocketEvent event = state == PGRES_POLLING_READING ? SocketEvent::Readable : SocketEvent::Writable;
        const int ready = socket < 0 ? 1 : waitForSocket(socket, event, int(qMin<qint64>(left, slice)));
        if (ready < 0)
            return conn;
        if (ready == 0 && wait &&
            !wait(to.host, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()))
            throw problemError(Problem::CannotConnect, to.host);
        if (ready > 0)
            state = PQconnectPoll(conn.get());
    }
    if (PQstatus(conn.get()) == CONNECTION_OK)
        PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT); // statements' errors in words again
    return conn;
}

// The last SQLSTATE the server sent while connecting, or empty. Each address tried adds its
// line; "SEVERITY:  SQLSTATE: text", as the verbose form gives it.
QString serverCode(const PGconn* conn)
{
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    QString last;
    for (const auto& m : code.globalMatch(QString::fromUtf8(PQerrorMessage(conn))))
        last = m.captured(1);
    return last;
}

// A server told why it took no connection, or TLS found it not to be ours. A standby still
// starting says it cannot take connections now: passed over like one not reached.
bool serverAnswered(const PGconn* conn)
{
    if (!conn)
        return false;
    if (const QString code = serverCode(conn); !code.isEmpty())
        return code != QLatin1String("57P03");
    return tlsProblem(QString::fromUtf8(PQerrorMessage(conn))) != TlsProblem::None;
}

} // namespace

ConnectionHandle connectTo(const ConnectionSettings& settings, const LoginCredentials* entered, Endpoint* answered,
                           const Endpoint& tryLast, const ConnectWait& wait)
{
    QList<Endpoint> order = settings.endpoints();
    // Whatever set the hosts (the settings file or the per-user settings), never a local socket.
    for (const Endpoint& e : order)
        if (const QString problem = hostProblem(e.host); !problem.isEmpty())
            throw problemError(Problem::HostsInvalid, settings.host, problem);
    if (!settings.ports.isEmpty() && settings.ports.size() != order.size())
        throw problemError(Problem::HostsInvalid, settings.host,
                           QStringLiteral("%1 ports for %2 hosts").arg(settings.ports.size()).arg(order.size()));
    if (const qsizetype last = order.indexOf(tryLast); last >= 0)
        order.move(last, order.size() - 1);

    ConnectionHandle failed(nullptr, &PQfinish);
    Endpoint failedAt;
    for (const Endpoint& to : order) {
        ConnectionHandle conn = connectOne(settings, to, entered, wait);
        if ((conn && PQstatus(conn.get()) == CONNECTION_OK) || loginRefused(conn.get())) {
            if (answered)
                *answered = to;
            return conn;
        }
        if (!failedAt.host.isEmpty())
            continue; // the first server that answered says why
        if (serverAnswered(conn.get()))
            failedAt = to;
        failed = std::move(conn);
    }
    if (answered)
        *answered = failedAt;
    return failed;
}

TlsProblem tlsProblem(const QString& libpqMessage)
{
    if (libpqMessage.contains(QLatin1String("certificate verify failed")) ||
        libpqMessage.contains(QLatin1String("root certificate")))
        return TlsProblem::Unverified;
    if (libpqMessage.contains(QLatin1String("does not match host name")))
        return TlsProblem::WrongHost;
    if (libpqMessage.contains(QLatin1String("server does not support SSL")))
        return TlsProblem::NoTls;
    // libpq's words for a server that would not take SCRAM with channel binding.
    if (libpqMessage.contains(QLatin1String("channel binding")))
        return TlsProblem::NoChannelBinding;
    return TlsProblem::None;
}

bool loginRefused(const PGconn* conn)
{
    if (!conn)
        return false;
    // The last server-sent code is the one that ended it.
    if (const QString last = serverCode(conn); !last.isEmpty())
        return last.startsWith(QLatin1String("28"));
    return PQconnectionNeedsPassword(conn);
}

ConnectionHandle openConnection(const ConnectionSettings& settings)
{
    checkPasswordFile(settings.passwordFile);
    Endpoint answered;
    ConnectionHandle conn = connectTo(settings, nullptr, &answered);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        throw problemError(Problem::CannotConnect, answered.host.isEmpty() ? settings.host : answered.host);
    return conn;
}

} // namespace db
