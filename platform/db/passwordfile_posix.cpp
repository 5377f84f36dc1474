// The password file's protection is its mode: its owner's alone, as libpq wants it.
#include "platform/db/passwordfile.h"

#include "platform/db/error.h"

#include <QFile>

#include <sys/stat.h>

namespace db {

void checkPasswordFile(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error(Error::Settings, QStringLiteral("The password file '%1' does not exist").arg(path));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw Error(Error::Settings,
                    QStringLiteral("The password file '%1' may be read by other users; "
                                   "make it readable by its owner alone (chmod 600)")
                        .arg(path));
}

} // namespace db
