#pragma once

// Servers of a test's own, made and driven through server/archery-server, and plain queries on them.
#include "tests/support/testserver.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace servercommand {

// What one archery-server command gave: exit code and output.
struct Command {
    int exitCode = -1;
    QString out;
    QString err;
};

// A command still running after timeoutMs is killed and gives exit code -1.
inline Command run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {},
                   int timeoutMs = 120000)
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    Command c;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        c.exitCode = p.exitCode();
    }
    c.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    c.err = QString::fromLocal8Bit(p.readAllStandardError());
    return c;
}

inline Command archeryServer(const QStringList& args, const QProcessEnvironment& env = {}, int timeoutMs = 120000)
{
    return run(QStringLiteral(TARMELO_SOURCE_DIR "/server/archery-server"), args, env, timeoutMs);
}

inline QString pgBin(const QString& tool)
{
    return qEnvironmentVariable("ARCHERY_PGBIN", QStringLiteral("/usr/lib/postgresql/15/bin")) + u'/' + tool;
}

inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

inline QStringList column(PGconn* conn, const QString& sql)
{
    const db::ResultHandle res = testserver::exec(conn, sql);
    QStringList values;
    if (!testserver::succeeded(res.get()))
        return {QStringLiteral("<error> ") + testserver::errorText(res.get())};
    for (int i = 0; i < PQntuples(res.get()); ++i)
        values << QString::fromUtf8(PQgetvalue(res.get(), i, 0));
    return values;
}

inline QString value(PGconn* conn, const QString& sql)
{
    const QStringList values = column(conn, sql);
    return values.isEmpty() ? QString() : values.first();
}

} // namespace servercommand
