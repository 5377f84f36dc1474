#pragma once

// A throwaway server (tests/test-server) as its owner sees it, and the statements its log shows.
#include "platform/db/connection.h"
#include "platform/db/connectionsettings.h"

#include <QString>
#include <QStringList>

#include <vector>

// One throwaway server: its settings file, folder and an owner's connection.
struct Server {
    QString ini, dir;
    db::ConnectionSettings settings;
    db::ConnectionHandle admin{nullptr, &PQfinish};

    explicit Server(const QString& settingsPath);
    // As the owner, over the server's local socket; a failure ends the run.
    db::ResultHandle exec(const QString& sql, const std::vector<QByteArray>& params = {},
                          const std::vector<Oid>& types = {});
    QString value(const QString& sql); // the first row's first value
    QString logPath() const { return dir + "/data/server.log"; }
};

// The statements the server logged (log_statement = all), by backend.
class ServerLog {
public:
    explicit ServerLog(QString path) : path_(std::move(path)) {}
    void mark(); // what follows counts
    int firstPid() const; // the backend of the first statement since the mark, or 0
    QStringList since(int pid) const; // the texts that backend's statements had since the mark

private:
    QString path_;
    qint64 offset_ = 0;
};
