#pragma once

#include "platform/db/dataset.h"
#include "platform/db/session.h"

#include <QStringList>

#include <memory>

namespace db {

class FilterExpression;

// All rows of one table in primary-key order, with a filter evaluated here and a key search
// on the primary index.
class Table : public Dataset {
public:
    Table(Session& session, QString name);
    ~Table() override;

    void setTableName(const QString& table);
    QString tableName() const { return table_; }

    // ahead: the handle openRequest() was sent ahead with, if it was.
    void open(const Ahead& ahead = {});
    void close();
    // The read open would send, to be sent ahead; empty when open or the key is not known.
    Request openRequest() const;

    // The form used: Field='value' (a doubled quote inside stands for one), joined by and/or,
    // with parentheses. While filtering is on, a new filter applies at once. A filter that does
    // not parse or names a field the table lacks is refused and the old one stays.
    void setFilter(const QString& filter);
    QString filter() const { return filter_; }
    void setFiltered(bool on);
    bool filtered() const { return filtered_; }

    // Searches the rows that pass the filter for the first whose leading key columns equal
    // the values; found, it becomes current. Not found, the current row stays.
    bool findKey(const QStringList& values);

private:
    void applyFilter();
    QString readText(const QStringList& key) const;
    void checkField(const QString& field) const;

    Session& session_;
    QString table_;
    QString filter_;
    bool filtered_ = false;
    std::unique_ptr<FilterExpression> expression_;
    QStringList key_;
};

} // namespace db
