#pragma once

// The baseline's preferences: the keys the window keeps, in a file of the baseline's own, read
// and written with plain POSIX calls.
#include <QList>
#include <QString>

#include <utility>

// A fresh file of one section with these keys.
void plainReset(const QString& path, const QList<std::pair<QString, QString>>& values);
QString plainRead(const QString& path, const QString& key);
// One key of the only section: the file read, the line replaced or added, and the file replaced
// as durably as the window replaces it (a new file beside it, synced, renamed over it); a write
// that would change nothing is skipped, as the window skips it.
void plainWrite(const QString& path, const QString& key, const QString& value);
