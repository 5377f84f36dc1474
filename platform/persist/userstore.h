#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace persist {

// One application's per-user settings store: on Windows the registry key
// HKEY_CURRENT_USER\Software\<organization>\<application>, elsewhere the file
// <user's configuration folder>/<organization>/<application>.conf. Only the user's own store
// is read, never the fallbacks Qt's settings objects add (the organisation's store, the
// machine's, the system's).
class UserStore {
public:
    UserStore(QString organization, QString application);

    QString location() const; // for messages
    bool exists() const;
    // The store is there and this user may change it (on POSIX: a regular file of the user's
    // own, no link to one). Reading creates nothing.
    bool fullAccess() const;
    // Invalid when the store or the value is missing.
    QVariant value(const QString& key) const;

    // Write the store only as a regular file of the user's own, never through a link (the
    // link's target stays as it was). Throw persist::Error naming the store on any failure.
    void setValue(const QString& key, const QString& text);
    void remove(const QString& key);

private:
    void write(const QString& key, const std::optional<QString>& text);

    QString organization_;
    QString application_;
};

} // namespace persist
