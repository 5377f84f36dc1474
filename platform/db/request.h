#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace db {

// One parameter value as it goes to the server: text (or NULL) with its type.
struct ParamValue {
    bool isNull = true;
    QByteArray text;
    unsigned type = 0; // a PostgreSQL type OID; 0 lets the server infer it
    bool operator==(const ParamValue&) const = default;
};

// A statement as the session sends it: its text and its parameter values.
struct Request {
    QString sql;
    std::vector<ParamValue> params;
    bool operator==(const Request&) const = default;
};

} // namespace db
