#pragma once

#include <QString>

namespace persist {

// What a path names, never following a link: only a regular file of the user's own is a file
// that may be written over.
enum class FileKind { Missing, OwnFile, Other };
FileKind fileKind(const QString& path);

} // namespace persist
