#include "platform/db/connection.h"

#include "platform/db/error.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace db {

void checkPasswordFile(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error(Error::Settings, QStringLiteral("The password file '%1' does not exist").arg(path));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw Error(Error::Settings,
                    QStringLiteral("The password file '%1' may be read by other users; "
                                   "make it readable by its owner alone (chmod 600)")
                        .arg(path));
}

ConnectionHandle connectTo(const ConnectionSettings& settings, const LoginCredentials* entered)
{
    // Whatever set the host (the settings file or the per-user settings), never a local socket.
    if (const QString problem = hostProblem(settings.host); !problem.isEmpty())
        throw Error(Error::Settings, QStringLiteral("A connection to the database server at '%1' cannot be established: %2")
                                         .arg(settings.host, problem));
    // The server ends a statement a little after the client has given up on it, and waits for
    // a row lock about as long as 15 retries 100 ms apart would.
    const auto serverTimeout = settings.replyTimeout.count() + 5000;
    const QByteArray options = "-c statement_timeout=" + QByteArray::number(qint64(serverTimeout)) +
                               " -c lock_timeout=1500 -c DateStyle=ISO";
    const QByteArray host = settings.host.toUtf8();
    const QByteArray port = QByteArray::number(settings.port);
    const QByteArray database = settings.database.toUtf8();
    const QByteArray user = (entered ? entered->user : settings.user).toUtf8();
    const QByteArray password = entered ? entered->password.toUtf8() : QByteArray();
    const QByteArray passFile = QFile::encodeName(settings.passwordFile);
    const QByteArray rootCert = QFile::encodeName(settings.caCertificate);
    const QByteArray timeout = QByteArray::number(settings.connectTimeoutSeconds);

    std::vector<const char*> keys = {"host", "port", "dbname", "user", "sslmode", "sslrootcert",
                                     "client_encoding", "connect_timeout", "application_name", "options",
                                     "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count"};
    std::vector<const char*> values = {host.constData(), port.constData(), database.constData(), user.constData(),
                                       "verify-full", rootCert.constData(), "UTF8", timeout.constData(), "Tarmelo",
                                       options.constData(), "1", "60", "10", "6"};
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
    const auto deadline = Clock::now() + std::chrono::seconds(settings.connectTimeoutSeconds);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return conn; // still not connected: the caller sees a failure
        pollfd p{PQsocket(conn.get()), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = p.fd < 0 ? 1 : ::poll(&p, 1, int(qMin<qint64>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return conn;
        if (ready > 0)
            state = PQconnectPoll(conn.get());
    }
    if (PQstatus(conn.get()) == CONNECTION_OK)
        PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT); // statements' errors in words again
    return conn;
}

bool loginRefused(const PGconn* conn)
{
    if (!conn)
        return false;
    // Each address tried adds its line; the last server-sent code is the one that ended it.
    // "SEVERITY:  SQLSTATE: text", as the verbose form gives it.
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    QString last;
    for (const auto& m : code.globalMatch(QString::fromUtf8(PQerrorMessage(conn))))
        last = m.captured(1);
    if (!last.isEmpty())
        return last.startsWith(QLatin1String("28"));
    return PQconnectionNeedsPassword(conn);
}

ConnectionHandle openConnection(const ConnectionSettings& settings)
{
    checkPasswordFile(settings.passwordFile);
    ConnectionHandle conn = connectTo(settings);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        throw Error(Error::ConnectFailed,
                    QStringLiteral("A connection to the database server at '%1' cannot be established").arg(settings.host));
    return conn;
}

} // namespace db
