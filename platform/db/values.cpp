/*
 * Converts between libpq's text format and Qt values, in both directions. readResult() maps each
 * column's type OID to a FieldType and then uses that to convert the values in the column. The
 * other way, the param functions build the text, the null flag and, for integers, dates and
 * booleans, the type OID sent along. quoteIdentifier() serves names, which cannot be sent as
 * parameters.
 */
#include "platform/db/values.h"

#include "platform/db/error.h"

#include <cstdlib>
#include <cstring>

namespace db {

namespace {

// Type OIDs of the server's built-in types.
constexpr Oid boolOid = 16, int8Oid = 20, int2Oid = 21, int4Oid = 23, float4Oid = 700, float8Oid = 701,
              dateOid = 1082, numericOid = 1700;

// Numeric is read as a double, with about 15 to 17 significant digits; types not listed, such as
// timestamps, come as text.
FieldType typeOf(Oid oid)
{
    switch (oid) {
    case boolOid:
        return FieldType::Boolean;
    case int8Oid:
    case int2Oid:
    case int4Oid:
        return FieldType::Integer;
    case float4Oid:
    case float8Oid:
    case numericOid:
        return FieldType::Float;
    case dateOid:
        return FieldType::Date;
    default:
        return FieldType::Text;
    }
}

// The server's dates come as ISO text (DateStyle ISO): YYYY-MM-DD.
QDate isoDate(const char* t)
{
    const auto digits = [t](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    // The length is tested first, so the fixed positions read after it lie within the text. A
    // month such as "1x" gives -1 and thereby an invalid date.
    if (std::strlen(t) == 10 && t[4] == '-' && t[7] == '-')
        return QDate(digits(0, 4), digits(5, 2), digits(8, 2));
    return QDate::fromString(QString::fromLatin1(t), Qt::ISODate); // years beyond 9999, BC
}

// The caller must sort out NULL first: libpq gives it as an empty text, which would become 0 or
// false here.
QVariant convert(const char* text, FieldType type)
{
    switch (type) {
    case FieldType::Boolean:
        return QVariant(text[0] == 't');
    case FieldType::Integer:
        return QVariant(qlonglong(std::strtoll(text, nullptr, 10)));
    case FieldType::Float:
        return QVariant(QByteArray(text).toDouble()); // the server writes a period whatever the locale
    case FieldType::Date:
        return QVariant(isoDate(text));
    case FieldType::Text:
        break;
    }
    return QVariant(QString::fromUtf8(text));
}

} // namespace

void readResult(const PGresult* result, std::vector<FieldDef>& fields, std::vector<std::vector<QVariant>>& rows)
{
    const int columns = PQnfields(result);
    fields.clear();
    for (int c = 0; c < columns; ++c) {
        FieldDef f;
        f.name = QString::fromUtf8(PQfname(result, c));
        f.column = f.name;
        f.type = typeOf(PQftype(result, c));
        fields.push_back(f);
    }
    const int count = PQntuples(result);
    rows.assign(size_t(count), {});
    for (int r = 0; r < count; ++r) {
        auto& row = rows[size_t(r)];
        row.reserve(size_t(columns));
        for (int c = 0; c < columns; ++c)
            row.push_back(PQgetisnull(result, r, c) ? QVariant() : convert(PQgetvalue(result, r, c), fields[size_t(c)].type));
    }
}

ParamValue textParam(const QString& text)
{
    // libpq would end the value at a NUL without a word: what reaches the server must be what
    // was given.
    if (text.contains(QChar(u'\0')))
        throw Error(Error::Statement, QStringLiteral("A text value cannot hold the character NUL"));
    ParamValue p;
    // Only spaces are cut, not tabs or line ends: "ab  " is sent as "ab", and "   " as NULL.
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    if (end > 0) {
        p.isNull = false;
        p.text = text.left(end).toUtf8();
    }
    return p;
}

ParamValue integerParam(qint64 value)
{
    ParamValue p;
    p.isNull = false;
    p.text = QByteArray::number(value);
    p.type = int8Oid;
    return p;
}

ParamValue dateParam(const QDate& date)
{
    ParamValue p;
    // The type is set even for an invalid date, so its NULL still goes as a date.
    p.type = dateOid;
    if (date.isValid()) {
        p.isNull = false;
        p.text = date.toString(Qt::ISODate).toLatin1();
    }
    return p;
}

// Float and Text values both take the default branch and go as text, without a type OID set here.
ParamValue variantParam(const QVariant& value, FieldType type)
{
    if (value.isNull())
        return ParamValue{};
    switch (type) {
    case FieldType::Integer:
        return integerParam(value.toLongLong());
    case FieldType::Date:
        return dateParam(value.toDate());
    case FieldType::Boolean: {
        ParamValue p;
        p.isNull = false;
        p.text = value.toBool() ? "true" : "false";
        p.type = boolOid;
        return p;
    }
    default:
        return textParam(value.toString());
    }
}

QString quoteIdentifier(const QString& name)
{
    QString quoted = name;
    // The name a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace db
