/*
 * Keeps a query result in memory and gives row-and-field access to it. The stored rows stay in
 * rows_, while visible_ lists the indexes of those shown; the current row is a position in
 * visible_, so reads go through storedRow() to reach the data. Hidden columns keep their place in
 * storage and are skipped only where fields are counted or numbered for views. Methods that change
 * the result or the position update all the state first and then call notify(), so a listener such
 * as a DataSource reads the new state.
 */
#include "platform/db/dataset.h"

#include "platform/db/error.h"

#include <QLocale>

namespace db {

Dataset::Dataset(QString name) : name_(std::move(name)) {}

Dataset::~Dataset() = default;

int Dataset::recordCount() const
{
    return open_ ? int(visible_.size()) : 0;
}

void Dataset::first()
{
    // Listeners hear of it only if the row moves, but eof_ is reset either way, so a loop can
    // start again from row 0.
    const int before = current_;
    current_ = recordCount() > 0 ? 0 : -1;
    eof_ = recordCount() == 0;
    if (current_ != before)
        notify(Change::Scrolled);
}

void Dataset::next()
{
    // On the last row the position stays and only eof_ changes, without a notification: with 3
    // rows, the calls after first() give rows 1 and 2, and the third sets eof_.
    if (current_ + 1 < recordCount()) {
        ++current_;
        eof_ = false;
        notify(Change::Scrolled);
    } else {
        eof_ = true;
    }
}

void Dataset::setCurrentRow(int row)
{
    if (row < 0 || row >= recordCount() || row == current_)
        return;
    current_ = row;
    eof_ = false;
    notify(Change::Scrolled);
}

const FieldDef* Dataset::declared(const QString& name) const
{
    for (const FieldDef& f : declared_)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

void Dataset::fieldNotFound(const QString& field) const
{
    throw Error(Error::Statement, QStringLiteral("%1: Field '%2' not found").arg(name_, field));
}

int Dataset::columnIndex(const QString& name) const
{
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QVariant Dataset::fieldValue(const QString& field) const
{
    const int column = open_ ? columnIndex(field) : -1;
    if (column < 0) {
        // While closed, a declared field reads as null; an undeclared name throws, open or closed.
        // The name is checked before the row, so a wrong one throws even when the result is empty.
        if (!open_ && declared(field))
            return {};
        fieldNotFound(field);
    }
    if (current_ < 0)
        return {};
    QVariant pending;
    if (pendingValue(column, pending))
        return pending;
    return rows_[size_t(storedRow(current_))][size_t(column)];
}

bool Dataset::pendingValue(int, QVariant&) const
{
    return false;
}

void Dataset::editField(int, const QString&, const QVariant&)
{
    throw Error(Error::Statement, QStringLiteral("%1: the dataset cannot be edited").arg(name_));
}

QString Dataset::displayText(const QVariant& value, FieldType type)
{
    // Null is tested before the type, so a null Boolean shows as empty text and not as False.
    if (value.isNull())
        return {};
    switch (type) {
    case FieldType::Date:
        return QLocale().toString(value.toDate(), QLocale::ShortFormat);
    case FieldType::Boolean:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return value.toString();
    }
}

QString Dataset::fieldText(const QString& field) const
{
    // Called first because it throws for an unknown name; a column of -1 below then means a closed
    // dataset, whose value is null whatever the type.
    const QVariant v = fieldValue(field);
    const int column = columnIndex(field);
    return displayText(v, column >= 0 ? fields_[size_t(column)].type : FieldType::Text);
}

QDate Dataset::fieldDate(const QString& field) const
{
    const QVariant v = fieldValue(field);
    return v.isNull() ? QDate() : v.toDate();
}

int Dataset::shownColumn(int index) const
{
    int seen = -1;
    // Turns a position among the shown fields into one among all columns. ++seen runs only for
    // shown fields: with a hidden key followed by A and B, index 1 gives column 2.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (!fields_[i].hidden && ++seen == index)
            return int(i);
    return -1;
}

int Dataset::fieldCount() const
{
    if (!open_) {
        int n = 0;
        for (const FieldDef& f : declared_)
            n += f.hidden ? 0 : 1;
        return n;
    }
    int n = 0;
    for (const FieldDef& f : fields_)
        n += f.hidden ? 0 : 1;
    return n;
}

FieldDef Dataset::field(int index) const
{
    if (!open_) {
        int seen = -1;
        for (const FieldDef& f : declared_)
            if (!f.hidden && ++seen == index)
                return f;
        return {};
    }
    const int column = shownColumn(index);
    return column < 0 ? FieldDef{} : fields_[size_t(column)];
}

int Dataset::fieldIndex(const QString& name) const
{
    // One pass over the shown fields: the handlers look fields up by name on every change.
    const auto find = [&name](const auto& fields) {
        int shown = -1;
        for (const FieldDef& f : fields) {
            if (f.hidden)
                continue;
            ++shown;
            if (f.name.compare(name, Qt::CaseInsensitive) == 0)
                return shown;
        }
        return -1;
    };
    return open_ ? find(fields_) : find(declared_);
}

QVariant Dataset::value(int row, int field) const
{
    const int column = shownColumn(field);
    if (row < 0 || row >= recordCount() || column < 0)
        return {};
    QVariant pending;
    // A pending edit belongs to the current row alone; other rows show their stored values.
    if (row == current_ && pendingValue(column, pending))
        return pending;
    return rows_[size_t(storedRow(row))][size_t(column)];
}

int Dataset::addListener(Listener listener)
{
    // Ids are not reused, so removing one twice does nothing.
    listeners_.emplace(nextListener_, std::move(listener));
    return nextListener_++;
}

void Dataset::removeListener(int id)
{
    listeners_.erase(id);
}

void Dataset::notify(Change change)
{
    // A listener may remove itself (or others) while it runs.
    std::vector<int> ids;
    for (const auto& [id, l] : listeners_)
        ids.push_back(id);
    // Each id is looked up again just before its call, so a listener removed by an earlier one is
    // skipped, and one added meanwhile waits for the next change.
    for (int id : ids)
        if (const auto found = listeners_.find(id); found != listeners_.end())
            found->second(change);
}

void Dataset::setResult(std::vector<FieldDef> fields, std::vector<std::vector<QVariant>> rows)
{
    // Declared fields keep their name's spelling and their width; the kind stays the server's,
    // which the values were read as.
    for (FieldDef& f : fields)
        if (const FieldDef* d = declared(f.name)) {
            f.name = d->name;
            f.size = d->size;
        }
    // Each row needs a value for every column, since the reading methods index rows by column
    // without a check.
    fields_ = std::move(fields);
    rows_ = std::move(rows);
    visible_.resize(rows_.size());
    for (size_t i = 0; i < visible_.size(); ++i)
        visible_[i] = int(i);
    open_ = true;
    current_ = visible_.empty() ? -1 : 0;
    eof_ = visible_.empty();
    notify(Change::Opened);
}

// The numbers must be valid indexes into rows_, as they are used unchecked. The position goes back
// to the first shown row.
void Dataset::setVisibleRows(std::vector<int> rows)
{
    visible_ = std::move(rows);
    current_ = visible_.empty() ? -1 : 0;
    eof_ = visible_.empty();
    notify(Change::RowsChanged);
}

void Dataset::removeStoredRow(int stored)
{
    rows_.erase(rows_.begin() + stored);
    std::vector<int> visible;
    int removedAt = -1;
    for (size_t i = 0; i < visible_.size(); ++i) {
        // Stored rows after the erased one move down by one, so their indexes must follow: visible
        // rows 0, 2, 3 with stored row 2 removed become 0, 2.
        if (visible_[i] == stored)
            removedAt = int(i);
        else
            visible.push_back(visible_[i] > stored ? visible_[i] - 1 : visible_[i]);
    }
    visible_ = std::move(visible);
    // If the position now lies past the end it falls back to the last shown row, or to -1 when
    // none is left.
    if (removedAt >= 0 && current_ >= int(visible_.size()))
        current_ = int(visible_.size()) - 1;
    eof_ = visible_.empty();
    notify(Change::RowsChanged);
}

void Dataset::clearResult()
{
    // Closing a closed dataset tells the listeners nothing.
    if (!open_)
        return;
    open_ = false;
    fields_.clear();
    rows_.clear();
    visible_.clear();
    current_ = -1;
    eof_ = true;
    notify(Change::Closed);
}

DataSource::DataSource(QString name, Dataset& dataset) : name_(std::move(name)), dataset_(dataset)
{
    // The listener holds this, so it must be removed before the object goes; the dataset must
    // therefore outlive its DataSource. Closing does not run the handler.
    listener_ = dataset_.addListener([this](Dataset::Change change) {
        if (change != Dataset::Change::Closed && onDataChange_)
            onDataChange_();
    });
}

DataSource::~DataSource()
{
    dataset_.removeListener(listener_);
}

} // namespace db
