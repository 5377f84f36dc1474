/*
 * Gives tests their access to a PostgreSQL test server and reports through qFatal, which ends the
 * program, when a helper cannot do its job. Everything starts from one environment variable naming
 * a settings file: its folder is taken as the server's folder, and its port and client login come
 * from its keys. Client connections go through the program's own connection code, while owner
 * connections use libpq directly on the socket in that folder. Statements with named parameters
 * are turned into positional ones and end in the same call as plain SQL, with empty values sent as
 * NULL.
 */
#include "tests/support/testserver.h"

#include "platform/db/error.h"
#include "platform/db/sqlparameters.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

#include <vector>

namespace testserver {

QString settingsPath()
{
    const QString path = qEnvironmentVariable("TARMELO_TEST_SETTINGS");
    if (path.isEmpty())
        qFatal("TARMELO_TEST_SETTINGS is not set: run the tests through ctest, which starts the test server");
    return path;
}

QString serverDir()
{
    // canonicalPath resolves symbolic links and gives an empty string when the settings file does
    // not exist.
    return QFileInfo(settingsPath()).canonicalPath();
}

db::ConnectionSettings settings()
{
    return db::ConnectionSettings::load(settingsPath());
}

db::ConnectionHandle connectClient()
{
    try {
        return db::openConnection(settings());
    } catch (const db::Error& e) {
        qFatal("cannot connect to the test server as the client: %s", qPrintable(e.message()));
    }
}

db::ConnectionHandle connectAdmin()
{
    return connectAdmin(settingsPath());
}

db::ConnectionHandle connectAdmin(const QString& settingsFile)
{
    // The folder and the port both come from the same file, so the socket matches the server that
    // file describes.
    return connectAdminIn(QFileInfo(settingsFile).canonicalPath(), db::ConnectionSettings::load(settingsFile).port);
}

db::ConnectionHandle connectAdminIn(const QString& dir, int port)
{
    // libpq takes a host that begins with a slash as the directory of a Unix socket; the port is
    // still needed, as it is part of the socket's file name.
    const QByteArray socket = QFile::encodeName(dir + QStringLiteral("/socket"));
    const QByteArray portText = QByteArray::number(port);
    // The two arrays run in parallel and each ends with a null pointer, so a new key needs its
    // value at the same index.
    const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", nullptr};
    const char* values[] = {socket.constData(), portText.constData(), "Archery", "archery_admin", "UTF8", nullptr};
    // A failed attempt still yields a connection object holding the error text, so the handle owns
    // it before the status is checked.
    db::ConnectionHandle conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        qFatal("cannot connect to the test server in %s as its owner: %s", qPrintable(dir), PQerrorMessage(conn.get()));
    return conn;
}

db::ResultHandle exec(PGconn* conn, const QString& sql, const QStringList& params)
{
    // Owns the UTF-8 bytes that the pointers below refer to, so it has to outlive the PQexecParams
    // call.
    std::vector<QByteArray> values;
    for (const QString& p : params)
        values.push_back(p.toUtf8());
    std::vector<const char*> pointers;
    // A null pointer is how libpq sends NULL: {"7", ""} makes $1 the text 7 and $2 NULL. An empty
    // string therefore cannot be passed as a value.
    for (qsizetype i = 0; i < params.size(); ++i)
        pointers.push_back(params[i].isEmpty() ? nullptr : values[i].constData());
    // No parameter types are given, so the server infers them; the final 0 asks for results as
    // text, which adminValue relies on.
    return db::ResultHandle(PQexecParams(conn, sql.toUtf8().constData(), int(pointers.size()), nullptr,
                                         pointers.data(), nullptr, nullptr, 0),
                            &PQclear);
}

db::ResultHandle execNamed(PGconn* conn, const QString& sql, const Params& params)
{
    const db::PositionalStatement stmt = db::toPositional(sql);
    QStringList values;
    // Values are appended in the order of stmt.names, which makes the first name's value $1, the
    // second's $2 and so on.
    for (const QString& name : stmt.names) {
        QString value;
        // Kept apart from the value, because an empty value is legal and becomes NULL, while a
        // missing name ends the run.
        bool found = false;
        // The loop does not stop at a match, so the last of several entries with the same name
        // wins.
        for (const auto& [n, v] : params) {
            if (n.compare(name, Qt::CaseInsensitive) == 0) {
                value = v;
                found = true;
            }
        }
        if (!found)
            qFatal("no value for parameter %s", qPrintable(name));
        values << value;
    }
    return exec(conn, stmt.text, values);
}

namespace {

// One administrator session for all of a test program's adminValue calls: each new session costs
// the server a process of its own, and a test may ask for hundreds of values.
struct AdminSession {
    // The folder and port that conn was opened for; a change in either makes adminValue reconnect.
    QString dir;
    int port = 0;
    db::ConnectionHandle conn{nullptr, &PQfinish};
};

// Whether the session can take a statement: open, in no transaction, and not ended by the server
// (a restart, a test that ends sessions), which shows only once its message has been read.
bool usable(PGconn* conn)
{
    // The idle check also turns away a session that an earlier statement left inside an open or
    // failed transaction.
    return conn && PQstatus(conn) == CONNECTION_OK && PQconsumeInput(conn) && PQstatus(conn) == CONNECTION_OK &&
           PQtransactionStatus(conn) == PQTRANS_IDLE;
}

} // namespace

QString adminValue(const QString& sql, const QStringList& params)
{
    // Lives until the program exits, so session state such as a SET carries over from one call to
    // the next.
    static AdminSession admin;
    const QString dir = serverDir();
    const int port = settings().port;
    if (admin.dir != dir || admin.port != port || !usable(admin.conn.get())) {
        admin.conn = connectAdminIn(dir, port);
        admin.dir = dir;
        admin.port = port;
    }
    auto res = exec(admin.conn.get(), sql, params);
    // An SQL error leaves the connection good and goes straight to the qFatal below; only a lost
    // connection gets a second try, and only one.
    if (!succeeded(res.get()) && PQstatus(admin.conn.get()) == CONNECTION_BAD) {
        // Ended by the server after the look above: the statement never ran; once more on a new one.
        admin.conn = connectAdminIn(dir, port);
        res = exec(admin.conn.get(), sql, params);
    }
    if (!succeeded(res.get()))
        qFatal("%s", qPrintable(errorText(res.get())));
    // Statements that return no rows, such as an UPDATE without RETURNING, end here with an empty
    // string.
    if (PQntuples(res.get()) == 0 || PQnfields(res.get()) == 0)
        return {};
    return PQgetisnull(res.get(), 0, 0) ? QStringLiteral("<null>") : QString::fromUtf8(PQgetvalue(res.get(), 0, 0));
}

QString clientPassword()
{
    QFile f(settings().passwordFile);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read the fixture's password file");
    // Takes everything after the fourth colon of the first line, so a password with colons stays
    // whole: h:5432:d:u:a:b gives a:b.
    return QString::fromUtf8(f.readLine().trimmed()).section(u':', 4);
}

QString writeSettings(const QString& dir, const QList<std::pair<QString, QString>>& keys, const QString& password,
                      int passwordFileMode)
{
    const db::ConnectionSettings base = settings();
    // The order matters: the password file is replaced below by its index, 4.
    QList<std::pair<QString, QString>> all = {{"Host", base.host},
                                              {"Port", QString::number(base.port)},
                                              {"Database", base.database},
                                              {"User", base.user},
                                              {"PasswordFile", base.passwordFile},
                                              {"CACertificate", base.caCertificate}};
    QString passwordFile;
    if (!password.isEmpty()) {
        passwordFile = QDir(dir).filePath("client.pgpass");
        QFile f(passwordFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(passwordFile));
        // Any port: a test may reach the server through a relay of its own.
        f.write(QStringLiteral("%1:*:%2:%3:%4\n")
                    .arg(base.host, base.database, base.user, password)
                    .toUtf8());
        f.close();
        ::chmod(QFile::encodeName(passwordFile).constData(), mode_t(passwordFileMode));
        // Done before the caller's keys are applied, so a PasswordFile among them still overrides
        // this one.
        all[4].second = passwordFile;
    }
    for (const auto& [key, value] : keys) {
        // Keys match with letter case respected; one that matches none of the defaults is added at
        // the end.
        bool replaced = false;
        for (auto& [k, v] : all)
            if (k == key) {
                v = value;
                replaced = true;
            }
        if (!replaced)
            all.append({key, value});
    }
    const QString path = QDir(dir).filePath("connection.ini");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write("[Server]\n");
    for (const auto& [k, v] : all)
        if (!v.isEmpty())
            f.write((k + u'=' + v + u'\n').toUtf8());
    // The file is flushed and closed by its destructor on return, before the caller can use the
    // path.
    return path;
}

namespace {

void control(const char* command)
{
    QProcess p;
    p.start(QStringLiteral(TARMELO_SOURCE_DIR "/server/archery-server"), {QString::fromLatin1(command), serverDir()});
    // Waits up to 120000 ms, two minutes; a script that could not be started also makes
    // waitForFinished return false.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        qFatal("archery-server %s failed: %s", command, p.readAllStandardError().constData());
}

} // namespace

void stopServer()
{
    control("stop");
}

void startServer()
{
    control("start");
}

QString sqlState(const PGresult* res)
{
    // A result without an error has no such field; the null pointer then becomes an empty string.
    return QString::fromLatin1(PQresultErrorField(res, PG_DIAG_SQLSTATE));
}

bool succeeded(const PGresult* res)
{
    // For a null result libpq reports PGRES_FATAL_ERROR, so it counts as failed.
    const auto status = PQresultStatus(res);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

QString errorText(const PGresult* res)
{
    return QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
}

} // namespace testserver
