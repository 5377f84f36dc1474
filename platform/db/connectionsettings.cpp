#include "platform/db/connectionsettings.h"

#include "platform/db/error.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace db {

ConnectionSettings ConnectionSettings::load(const QString& iniPath)
{
    const QFileInfo file(iniPath);
    if (!file.isFile())
        throw Error(Error::Settings, QStringLiteral("The connection settings file '%1' does not exist").arg(iniPath));

    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw Error(Error::Settings, QStringLiteral("The connection settings file '%1' cannot be read").arg(iniPath));
    ini.beginGroup(QStringLiteral("Server"));

    const auto required = [&](const char* key) {
        const QString value = ini.value(QLatin1String(key)).toString().trimmed();
        if (value.isEmpty())
            throw Error(Error::Settings,
                        QStringLiteral("The connection settings file '%1' gives no %2").arg(iniPath, QLatin1String(key)));
        return value;
    };
    const QDir base = file.absoluteDir();
    const auto path = [&](const char* key) { return QDir::cleanPath(base.absoluteFilePath(required(key))); };

    ConnectionSettings s;
    s.host = required("Host");
    const QString port = ini.value(QStringLiteral("Port")).toString().trimmed();
    if (!port.isEmpty()) {
        bool ok = false;
        s.port = port.toInt(&ok);
        if (!ok || s.port < 1 || s.port > 65535)
            throw Error(Error::Settings,
                        QStringLiteral("The connection settings file '%1' gives no valid Port").arg(iniPath));
    }
    const QString database = ini.value(QStringLiteral("Database")).toString().trimmed();
    if (!database.isEmpty())
        s.database = database;
    const auto seconds = [&](const char* key, double fallback) {
        const QString text = ini.value(QLatin1String(key)).toString().trimmed();
        if (text.isEmpty())
            return fallback;
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || value <= 0 || value > 86400)
            throw Error(Error::Settings, QStringLiteral("The connection settings file '%1' gives no valid %2")
                                             .arg(iniPath, QLatin1String(key)));
        return value;
    };
    s.replyTimeout = std::chrono::milliseconds(qRound64(seconds("ReplyTimeout", 300) * 1000));
    s.connectTimeoutSeconds = qMax(1, qRound(seconds("ConnectTimeout", 15)));
    s.user = required("User");
    s.passwordFile = path("PasswordFile");
    s.caCertificate = path("CACertificate");
    return s;
}

} // namespace db
