#include "platform/persist/filekind.h"

#include <QFileInfo>

namespace persist {

FileKind fileKind(const QString& path)
{
    // The user's profile folders are the user's own by their access rights; links and
    // junctions are no files of ours.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return FileKind::Missing;
    return info.isFile() && !info.isSymLink() && !info.isJunction() ? FileKind::OwnFile : FileKind::Other;
}

} // namespace persist
