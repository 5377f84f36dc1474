#pragma once

// What the layer's session sent, recorded by its statement observer, and the same sent again by
// raw libpq on a connection of its own: the baseline of the action benchmark.
#include "platform/db/connection.h"
#include "platform/db/connectionsettings.h"
#include "platform/db/session.h"

#include <QString>

#include <vector>

// One statement as sent, and the round trip it went in (those of a pipeline share one).
struct Sent {
    QString sql;
    std::vector<db::ParamValue> params;
    quint64 trip = 0;
};
using Recording = std::vector<Sent>;

// Records what a session sends while it lives.
class Recorder {
public:
    explicit Recorder(db::Session& session);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    Recording take() { return std::move(sent_); }

private:
    db::Session& session_;
    int id_;
    Recording sent_;
};

// What the baseline read from every cell of every result, as the layer reads a result into a
// dataset; kept so that the reads stay.
extern size_t sink;

// The baseline's own connection by raw libpq, replaying what the layer sent.
struct Raw {
    db::ConnectionHandle conn{nullptr, &PQfinish};

    void connect(const db::ConnectionSettings& s); // the program's libpq options (TLS, DateStyle ...)
    int pid() const { return PQbackendPID(conn.get()); }
    db::ResultHandle exec(const QString& sql, const std::vector<db::ParamValue>& params);
    // Sends the statements as the layer sent them: one of a round trip of its own by
    // PQexecParams, those that shared one in one pipeline. Gives the last statement's result.
    db::ResultHandle replay(const Recording& statements);

private:
    db::ResultHandle pipeline(const Sent* first, const Sent* end);
};
