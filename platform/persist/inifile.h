#pragma once

#include <QString>
#include <stdexcept>

namespace persist {

// A failure the user is told about, with its message; what() is the UTF-8 message.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    QString message() const;

private:
    QString message_;
};

// A standard initialization file: [sections] of key=value lines. Every call opens the file,
// does its work and releases it; nothing stays open.
class IniFile {
public:
    explicit IniFile(QString path);
    QString path() const;
    // When on, a write first creates the missing folders of the path (off by default).
    void setCreateMissingFolders(bool on);
    // A file larger than this is damaged: it reads as missing, a write starts it anew, and never
    // is more than this (and a byte) of it read. Unlimited by default.
    void setMaxFileSize(qint64 bytes);
    bool isTooLarge() const;
    // Never fails: a missing file, section or key gives the default, and so does a path that
    // names anything but a regular file, which is not opened.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Throws persist::Error("Unable to write to " + native full path of the file) on any failure,
    // and for a path that names anything but a regular file of the user's own (a link too: its
    // target is never written).
    void writeString(const QString& section, const QString& key, const QString& value);

private:
    QString path_;
    bool createMissingFolders_ = false;
    qint64 maxFileSize_ = -1;
};

} // namespace persist
