// Plain preference reads and writes for the baseline.
#include "bench/support/plainprefs.h"

#include "bench/support/measure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A file that cannot be opened reads as empty, so the callers treat a missing file and an empty
// one alike.
QByteArray readAll(const QString& path)
{
    QByteArray text;
    if (FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, qsizetype(n));
        std::fclose(f);
    }
    return text;
}

} // namespace

void plainReset(const QString& path, const QList<std::pair<QString, QString>>& values)
{
    QByteArray text = "[General]\n";
    for (const auto& [key, value] : values)
        text += key.toUtf8() + '=' + value.toUtf8() + '\n';
    // The folder may not exist yet on a first run, and opening the file does not create it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) < 0)
        die("cannot write " + path);
}

void plainWrite(const QString& path, const QString& key, const QString& value)
{
    const QByteArray old = readAll(path);
    QByteArray text = old;
    const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();
    // The key is matched only at the start of the file or just after a newline, so that "Width="
    // is not found inside "MaxWidth=".
    const qsizetype at = text.startsWith(key.toUtf8() + '=') ? 0 : text.indexOf('\n' + key.toUtf8() + '=');
    if (at >= 0) {
        // Past the start of the file, at is the newline before the entry. In
        // "[General]\nA=1\nB=2\n" key B gives at 13, begin 14 and end 17, so just "B=2" is
        // replaced.
        const qsizetype begin = at == 0 ? 0 : at + 1;
        qsizetype end = text.indexOf('\n', begin);
        if (end < 0)
            end = text.size();
        text.replace(begin, end - begin, entry);
    } else {
        // A missing or empty file gets its section header first; otherwise the entry goes at the
        // end, after the last line's newline.
        if (text.isEmpty())
            text = "[General]\n";
        text += entry + '\n';
    }
    if (text == old)
        return;
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The order matters, and the chain stops at the first failure: only a file fully written,
    // synced and closed is renamed over the old one, so a reader finds either the old text or the
    // new.
    if (fd < 0 || ::write(fd, text.constData(), size_t(text.size())) != text.size() || ::fdatasync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temporary.constData(), target.constData()) != 0)
        die("baseline cannot write " + path);
}

// The first line with the key wins. A missing key or file gives a null string, and blanks around
// the value are dropped.
QString plainRead(const QString& path, const QString& key)
{
    const QByteArray text = readAll(path);
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    return {};
}
