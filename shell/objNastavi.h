#pragma once

#include <QObject>
#include <QString>

// The per-user settings, stored in the registry as the object's component text.
class TNastavitve : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString RemoteHost READ RemoteHost WRITE setRemoteHost)
    Q_PROPERTY(int DBSrvPort READ DBSrvPort WRITE setDBSrvPort)
public:
    explicit TNastavitve(QObject* owner = nullptr);

    QString RemoteHost() const { return fRemoteHost; }
    void setRemoteHost(const QString& host) { fRemoteHost = host; }
    int DBSrvPort() const { return fDBSrvPort; }
    void setDBSrvPort(int port) { fDBSrvPort = port; }

    // Loads the settings from the current user's value "Nastavitve" under Velmorin / ORVEK WEB
    // (the registry on Windows, the user's configuration file elsewhere). A missing or read-only
    // key and a missing or empty value leave the values from construction; a missing store is
    // not created. A value that is not text, a text that breaks the rules or a non-zero
    // DBSrvPort outside 1 to 65535 leaves them too; what was wrong is returned, for the error
    // box, and is empty when nothing was.
    QString ReadConfig();

    // Converts the component text to the binary component stream and reads that into this
    // object. Throws persist::ComponentError; then no property has changed.
    void LoadSettingsFromText(const QString& text);

private:
    QString fRemoteHost;
    int fDBSrvPort = 0;
};
