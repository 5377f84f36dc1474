#pragma once

#include <QByteArray>
#include <QString>

namespace persist {

// What a path names, never following a link: only a regular file of the user's own is a file
// that may be written over.
enum class FileKind { Missing, OwnFile, Other };
FileKind fileKind(const QString& path);

// Whether the path, links followed, names something that is there and is no regular file (a
// folder, a FIFO, a device): such a thing is never opened, as opening a FIFO waits for a writer
// and a device may never end.
bool isThereButNoFile(const QString& path);

// Puts the content in place of the file at path, or leaves the file as it was: the content
// goes to a new file beside it, reaches the disk, and only then takes the name, in one step the
// file system makes atomic. A link at the path is replaced, never written through.
bool replaceFile(const QString& path, const QByteArray& content);

} // namespace persist
