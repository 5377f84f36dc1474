#include "platform/persist/filekind.h"

#include <QFile>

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

} // namespace persist
