#include "platform/db/connection.h"

#include "platform/db/error.h"

#include <QFileInfo>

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

ConnectionHandle openConnection(const ConnectionSettings& settings, int connectTimeoutSeconds)
{
    checkPasswordFile(settings.passwordFile);

    const QByteArray host = settings.host.toUtf8();
    const QByteArray port = QByteArray::number(settings.port);
    const QByteArray database = settings.database.toUtf8();
    const QByteArray user = settings.user.toUtf8();
    const QByteArray passFile = QFile::encodeName(settings.passwordFile);
    const QByteArray rootCert = QFile::encodeName(settings.caCertificate);
    const QByteArray timeout = QByteArray::number(connectTimeoutSeconds);

    const char* keys[] = {"host", "port", "dbname", "user", "passfile", "sslmode", "sslrootcert",
                          "client_encoding", "connect_timeout", "application_name", nullptr};
    const char* values[] = {host.constData(), port.constData(), database.constData(), user.constData(),
                            passFile.constData(), "verify-full", rootCert.constData(), "UTF8",
                            timeout.constData(), "Tarmelo", nullptr};

    ConnectionHandle conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (!conn)
        throw Error(Error::ConnectFailed,
                    QStringLiteral("A connection to the database server at '%1' cannot be established").arg(settings.host));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        if (PQconnectionUsedPassword(conn.get()))
            throw Error(Error::LoginFailed,
                        QStringLiteral("A connection to the database server at '%1' cannot be established, "
                                       "the login information provided is invalid")
                            .arg(settings.host));
        throw Error(Error::ConnectFailed,
                    QStringLiteral("A connection to the database server at '%1' cannot be established").arg(settings.host));
    }
    return conn;
}

} // namespace db
