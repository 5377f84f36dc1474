#pragma once

#include <QString>

namespace db {

// libpq silently ignores a password file that others can read; say so instead, where the
// platform lets us tell. Throws db::Error.
void checkPasswordFile(const QString& path);

} // namespace db
