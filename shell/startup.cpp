#include "shell/startup.h"

#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "shell/errorbox.h"
#include "ui/frmVnos.h"

#include <QApplication>
#include <QDir>

int runTarmelo(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("Tarmelo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarmelo"));

    TfmVnos fmVnos;
    try {
        // The connection settings are supplied with the installation, beside the executable.
        const auto settings = db::ConnectionSettings::load(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("connection.ini")));
        const auto conn = db::openConnection(settings);
        db::ResultHandle res(PQexec(conn.get(), "SELECT count(*) FROM lz04cla"), &PQclear);
        if (PQresultStatus(res.get()) != PGRES_TUPLES_OK)
            throw db::Error(db::Error::Statement, QString::fromUtf8(PQresultErrorMessage(res.get())).trimmed());
        fmVnos.showConnected(settings.host, QByteArray(PQgetvalue(res.get(), 0, 0)).toInt());
    } catch (const db::Error& e) {
        fmVnos.showNotConnected();
        showErrorBox(e.message());
    }
    fmVnos.show();
    app.exec();
    return 0;
}
