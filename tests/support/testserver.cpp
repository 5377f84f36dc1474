#include "tests/support/testserver.h"

#include "platform/db/error.h"
#include "platform/db/sqlparameters.h"

#include <QFileInfo>
#include <QTest>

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
    const QByteArray socket = QFile::encodeName(serverDir() + QStringLiteral("/socket"));
    const QByteArray port = QByteArray::number(settings().port);
    const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", nullptr};
    const char* values[] = {socket.constData(), port.constData(), "Archery", "archery_admin", "UTF8", nullptr};
    db::ConnectionHandle conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        qFatal("cannot connect to the test server as its owner: %s", PQerrorMessage(conn.get()));
    return conn;
}

db::ResultHandle exec(PGconn* conn, const QString& sql, const QStringList& params)
{
    std::vector<QByteArray> values;
    for (const QString& p : params)
        values.push_back(p.toUtf8());
    std::vector<const char*> pointers;
    for (qsizetype i = 0; i < params.size(); ++i)
        pointers.push_back(params[i].isEmpty() ? nullptr : values[i].constData());
    return db::ResultHandle(PQexecParams(conn, sql.toUtf8().constData(), int(pointers.size()), nullptr,
                                         pointers.data(), nullptr, nullptr, 0),
                            &PQclear);
}

db::ResultHandle execNamed(PGconn* conn, const QString& sql, const Params& params)
{
    const db::PositionalStatement stmt = db::toPositional(sql);
    QStringList values;
    for (const QString& name : stmt.names) {
        QString value;
        bool found = false;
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

QString sqlState(const PGresult* res)
{
    return QString::fromLatin1(PQresultErrorField(res, PG_DIAG_SQLSTATE));
}

bool succeeded(const PGresult* res)
{
    const auto status = PQresultStatus(res);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

QString errorText(const PGresult* res)
{
    return QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
}

} // namespace testserver
