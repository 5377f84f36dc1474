#include "platform/persist/filekind.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

namespace persist {

FileKind fileKind(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return FileKind::Missing;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() ? FileKind::OwnFile : FileKind::Other;
}

bool isThereButNoFile(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool replaceFile(const QString& path, const QByteArray& content)
{
    // The explicit flush matters: commit() flushes too but renames even when that flush falls
    // short (a full disk), while a failed flush here leaves the temporary file to be discarded.
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(content) == content.size() && out.flush() && out.commit();
}

} // namespace persist
