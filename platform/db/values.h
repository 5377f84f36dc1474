#pragma once

#include "platform/db/dataset.h"
#include "platform/db/session.h"

#include <libpq-fe.h>

namespace db {

// A result's columns and rows, typed from the server's column types.
void readResult(const PGresult* result, std::vector<FieldDef>& fields, std::vector<std::vector<QVariant>>& rows);

// Parameter values as sent: text without trailing blanks, an empty text as NULL.
ParamValue textParam(const QString& text);
ParamValue integerParam(qint64 value);
ParamValue dateParam(const QDate& date);
ParamValue variantParam(const QVariant& value, FieldType type);

// "name" quoted as an SQL identifier.
QString quoteIdentifier(const QString& name);

} // namespace db
