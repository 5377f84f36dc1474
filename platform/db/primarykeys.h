#pragma once

#include "platform/db/request.h"

#include <libpq-fe.h>

#include <QHash>
#include <QString>
#include <QStringList>

namespace db {

// The primary keys of the tables, looked up once per session, and those the schema is known to
// give, for reads built before the look-up; one statement looks up several tables' keys.
class PrimaryKeys {
public:
    void expect(const QString& table, const QStringList& columns);
    // The key looked up, else the one expected; empty when neither is known.
    QStringList ahead(const QString& table) const;
    // The key looked up; null before.
    const QStringList* known(const QString& table) const;
    // also (when not empty), then the expected tables whose keys are not looked up yet.
    QStringList toLookUp(const QString& also) const;

    // The statement that looks up the keys of the tables in its one parameter.
    static QString statement();
    static ParamValue tableList(const QStringList& tables);
    // Takes in what the statement gave for these tables.
    void read(const PGresult* result, const QStringList& tables);

private:
    QHash<QString, QStringList> known_;    // by the table's name in lower case
    QHash<QString, QStringList> expected_;
};

} // namespace db
