// Windows has no mode bits, and libpq checks nothing there: the password file is protected by
// the access rights of the folder it lies in. A member's file belongs in the user's own profile
// (its application-data folders), which only the user, SYSTEM and the administrators may read.
// What can be checked here: it is a regular file, reached through no link or junction, so that
// a settings file cannot lead the program to read a password kept somewhere else.
#include "platform/db/passwordfile.h"

#include "platform/db/error.h"

#include <QDir>

#include <windows.h>

namespace db {

void checkPasswordFile(const QString& path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    // The path in the messages as the user writes it here.
    const QString shown = QString::fromStdWString(native);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw Error(Error::Settings, QStringLiteral("The password file '%1' does not exist").arg(shown));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw Error(Error::Settings,
                    QStringLiteral("The password file '%1' is a link; name the file itself").arg(shown));
}

} // namespace db
