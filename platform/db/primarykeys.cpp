/*
 * Keeps primary keys under lower-case table names in two maps: the expected ones and those the
 * server has confirmed. toLookUp() names the tables still to be asked for, tableList() and
 * statement() make the query, and read() moves its answer into the confirmed map, which ahead()
 * prefers.
 */
#include "platform/db/primarykeys.h"

namespace db {

void PrimaryKeys::expect(const QString& table, const QStringList& columns)
{
    expected_.insert(table.toLower(), columns);
}

QStringList PrimaryKeys::ahead(const QString& table) const
{
    const QString key = table.toLower();
    if (const auto found = known_.constFind(key); found != known_.constEnd())
        return *found;
    return expected_.value(key);
}

QString PrimaryKeys::statement()
{
    // to_regclass gives null for a name that does not exist, so such a table yields no rows.
    // Sorting by the position in indkey keeps a key on (b, a) in that order, whatever the order of
    // the table's columns.
    return QStringLiteral(
        "SELECT t.name, a.attname FROM unnest($1::text[]) WITH ORDINALITY AS t(name, n) "
        "JOIN pg_index i ON i.indrelid = to_regclass(t.name) AND i.indisprimary "
        "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) "
        "ORDER BY t.n, array_position(i.indkey::int2[], a.attnum)");
}

ParamValue PrimaryKeys::tableList(const QStringList& tables)
{
    // An array literal of quoted names: no name can end the element or the array.
    QStringList quoted;
    for (QString name : tables) {
        // Backslashes are doubled first; done second, this would also double those put before the
        // quotes. The name a"b becomes "a\"b".
        name.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted << u'"' + name + u'"';
    }
    return ParamValue{false, (u'{' + quoted.join(u',') + u'}').toUtf8(), 0};
}

void PrimaryKeys::read(const PGresult* result, const QStringList& tables)
{
    if (!result || PQresultStatus(result) != PGRES_TUPLES_OK)
        return;
    QHash<QString, QStringList> found;
    for (int r = 0; r < PQntuples(result); ++r)
        found[QString::fromUtf8(PQgetvalue(result, r, 0)).toLower()] << QString::fromUtf8(PQgetvalue(result, r, 1));
    // A table without rows in the result is not recorded, so known() still gives null for it.
    for (const QString& table : tables)
        if (const auto f = found.constFind(table.toLower()); f != found.constEnd())
            known_.insert(table.toLower(), *f);
}

QStringList PrimaryKeys::toLookUp(const QString& also) const
{
    QStringList tables;
    if (!also.isEmpty())
        tables << also;
    QStringList expected = expected_.keys();
    expected.sort();
    for (const QString& t : expected)
        if (!known_.contains(t) && !tables.contains(t))
            tables << t;
    return tables;
}

const QStringList* PrimaryKeys::known(const QString& table) const
{
    const auto found = known_.constFind(table.toLower());
    // The pointer leads into known_ and holds only until read() inserts again.
    return found == known_.constEnd() ? nullptr : &*found;
}

} // namespace db
