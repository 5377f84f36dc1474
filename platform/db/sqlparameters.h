#pragma once

#include <QString>
#include <QStringList>

namespace db {

// A statement with ":name" parameters rewritten for the server as "$1", "$2" ...
struct PositionalStatement {
    QString text;
    QStringList names; // names[i] is sent as $(i+1); a name used twice has one number
};

// Rewrites ":name" parameters (letter case ignored) outside quoted text, quoted identifiers and
// comments; "::" casts stay as they are.
PositionalStatement toPositional(const QString& sql);

} // namespace db
