// The owner's connection to a throwaway server and the reading of its log.
#include "bench/support/server.h"

#include "bench/support/measure.h"
#include "platform/db/error.h"
#include "tests/support/testserver.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

Server::Server(const QString& settingsPath) : ini(settingsPath)
{
    // The canonical path is absolute and free of symbolic links, so logPath() holds even if the
    // working directory changes.
    dir = QFileInfo(settingsPath).canonicalPath();
    try {
        settings = db::ConnectionSettings::load(settingsPath);
    } catch (const db::Error& e) {
        die(e.message());
    }
    admin = testserver::connectAdmin(settingsPath);
}

db::ResultHandle Server::exec(const QString& sql, const std::vector<QByteArray>& params, const std::vector<Oid>& types)
{
    // A null byte array is sent as SQL NULL and an empty one as an empty string.
    std::vector<const char*> p;
    for (const QByteArray& v : params)
        p.push_back(v.isNull() ? nullptr : v.constData());
    // Without types the server infers them; otherwise types needs one entry for each parameter, as
    // libpq reads that many. The temporary UTF-8 text lives until the call has returned.
    db::ResultHandle r(PQexecParams(admin.get(), sql.toUtf8().constData(), int(p.size()),
                                    types.empty() ? nullptr : types.data(), p.data(), nullptr, nullptr, 0),
                       &PQclear);
    const auto st = PQresultStatus(r.get());
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
        die(QStringLiteral("owner: %1: %2").arg(sql.left(60), QString::fromUtf8(PQresultErrorMessage(r.get()))));
    return r;
}

QString Server::value(const QString& sql)
{
    const auto r = exec(sql);
    // No row gives a null string, while an SQL NULL gives an empty one.
    return PQntuples(r.get()) ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
}

void ServerLog::mark()
{
    // Remembers the log's size in bytes; the readers seek there and see only what was added later.
    offset_ = QFileInfo(path_).size();
}

int ServerLog::firstPid() const
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset_))
        die("cannot read the server's log " + path_);
    // Takes the first statement of any backend, so the one looked for must be the first to send
    // something after mark().
    static const QRegularExpression first(QStringLiteral("\\[(\\d+)\\] LOG:  (?:execute|statement)"));
    const auto m = first.match(QString::fromUtf8(f.readAll()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QStringList ServerLog::since(int pid) const
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset_))
        die("cannot read the server's log " + path_);
    // Matches the start of a log entry: date, time, zone, the process number in brackets, the
    // level and the message. The server's line prefix has to keep this form, or nothing is found.
    static const QRegularExpression head(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(?:\\.\\d+)? \\S+ \\[(\\d+)\\] (\\w+):  (.*)$"));
    QStringList out;
    bool inStatement = false;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        const auto m = head.match(line);
        if (m.hasMatch()) {
            // Each new entry ends the statement before it, including entries of other backends or
            // levels, so their further lines are not added to it.
            inStatement = false;
            if (m.captured(2) != u"LOG" || m.captured(1).toInt() != pid)
                continue;
            // Covers both protocols: "execute <unnamed>: SELECT 1" and "statement: SELECT 1" each
            // give "SELECT 1".
            static const QRegularExpression stmt(QStringLiteral("^(?:execute [^:]*|statement): (.*)$"));
            const auto s = stmt.match(m.captured(3));
            if (s.hasMatch()) {
                out << s.captured(1);
                inStatement = true;
            }
        } else if (inStatement) {
            // The log indents a statement's further lines with a tab.
            out.back() += u'\n' + (line.startsWith(u'\t') ? line.mid(1) : line);
        }
    }
    // Trimmed only after all lines are joined: the log's final newline leaves an empty last piece,
    // which would otherwise add a line break to the last statement.
    for (QString& text : out)
        text = text.trimmed();
    return out;
}
