#pragma once

// Servers of a test's own, made and driven through server/archery-server, and plain queries on them.
#include "tests/support/testserver.h"

#include <QFile>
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

// A stopped server of the test's own in dir (which must not exist yet, or be empty): a copy of
// one the test run prepared (tests/test-server prepare), the sample register in it unless empty,
// as archery-server init would make it and for a file copy's cost. The copy of the empty one has
// a CA, passwords and system of its own, apart from the fixture's server; two copies of it share
// theirs. Its port is the prepared one's, which other tests' copies have too: start it with
// archery-server start DIR --port N. Run by hand, without a prepared server, it is made by init.
inline Command copyPrepared(const QString& dir, bool empty)
{
    const QString prepared = qEnvironmentVariable("TARMELO_TEST_PREPARED");
    if (prepared.isEmpty() || !QFile::exists(prepared + (empty ? "/template-empty" : "/template") + "/connection.ini")) {
        QStringList args{"init", dir, "--port", QString::number(freePort())};
        if (empty)
            args << "--empty";
        return archeryServer(args);
    }
    QStringList args{"copy", prepared, dir};
    if (empty)
        args << "--empty";
    return run(QStringLiteral(TARMELO_SOURCE_DIR "/tests/test-server"), args);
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
