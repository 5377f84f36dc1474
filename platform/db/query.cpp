/*
 * Runs one parameterised statement through the session and, for a live result, writes edits and
 * deletes back to the table. setSql() turns named parameters into positional ones, the setters
 * fill their values, and run() sends the text, with key columns put in front where needed, and
 * fills the dataset. Those leading columns carry the live part: keyOf() reads them to address a
 * row. Edits wait in edits_, apart from the stored rows, until post() has written them. A write
 * made exactly once keeps its id in requestId_ after a failure with unknown outcome, and the next
 * run settles that id first.
 */
#include "platform/db/query.h"

#include "platform/db/error.h"
#include "platform/db/sqlparameters.h"
#include "platform/db/values.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace db {

Query::Query(Session& session, QString name) : Dataset(std::move(name)), session_(session) {}

void Query::setSql(QStringList lines)
{
    // A new text invalidates both the open result and the pending edits, and the values set for
    // the old parameters are discarded below.
    close();
    lines_ = std::move(lines);
    const PositionalStatement stmt = toPositional(lines_.join(u'\n'));
    text_ = stmt.text;
    names_ = stmt.names;
    values_.assign(size_t(names_.size()), ParamValue{});
}

ParamValue& Query::param(const QString& name)
{
    // names_ and values_ run in parallel: entry i of both belongs to $i+1. The reference returned
    // holds until setSql() assigns the values anew.
    for (qsizetype i = 0; i < names_.size(); ++i)
        if (names_[i].compare(name, Qt::CaseInsensitive) == 0)
            return values_[size_t(i)];
    throw Error(Error::Statement, QStringLiteral("%1: Parameter '%2' not found").arg(this->name(), name));
}

void Query::setParamText(const QString& name, const QString& value)
{
    param(name) = textParam(value);
}

void Query::setParamInteger(const QString& name, qint64 value)
{
    param(name) = integerParam(value);
}

void Query::setParamDate(const QString& name, const QDate& value)
{
    param(name) = dateParam(value);
}

void Query::setClientOrder(QStringList fields, QStringList keyColumns)
{
    orderFields_ = std::move(fields);
    orderKeys_ = std::move(keyColumns);
}

namespace {

// Empty values last; otherwise the values' own order.
bool valueBefore(const QVariant& a, const QVariant& b)
{
    // Two nulls are equal here, since neither comes before the other; the sort needs that for a
    // consistent order.
    if (a.isNull() || b.isNull())
        return !a.isNull() && b.isNull();
    return QVariant::compare(a, b) == QPartialOrdering::Less;
}

} // namespace

void Query::close()
{
    editing_ = false;
    edits_.clear();
    clearResult();
}

QString Query::liveTable() const
{
    // One table, no joins: the text after FROM up to WHERE is a single name.
    static const QRegularExpression from(QStringLiteral("\\bFROM\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*(WHERE\\b|$)"),
                                         QRegularExpression::CaseInsensitiveOption);
    // "FROM orders WHERE id = $1" gives orders. "FROM orders o", "FROM orders ORDER BY id" and a
    // name with a schema do not match and throw.
    const auto match = from.match(text_);
    if (!match.hasMatch())
        throw Error(Error::Statement, QStringLiteral("%1: the statement cannot give a live result").arg(name()));
    return match.captured(1);
}

void Query::setPendingRequest(const QString& id)
{
    // Text that is no UUID leaves nothing pending. A valid one is brought to the form run()
    // creates, without braces, so that it equals the id as it was sent.
    const QUuid uuid = QUuid::fromString(id);
    requestId_ = uuid.isNull() ? QString() : uuid.toString(QUuid::WithoutBraces);
    requestMayBeStored_ = !requestId_.isEmpty();
}

Query::Settled Query::settlePending()
{
    if (requestId_.isEmpty() || !once_)
        return Settled::Nothing;
    // When this throws, the id stays pending and can be settled again later.
    const bool stored = session_.settle(*once_, requestId_);
    requestId_.clear();
    requestMayBeStored_ = false;
    return stored ? Settled::Stored : Settled::NotStored;
}

bool Query::isSelect() const
{
    // Only a text that begins with SELECT counts; one that begins with WITH is sent as a write.
    static const QRegularExpression select(QStringLiteral("^\\s*SELECT\\b"), QRegularExpression::CaseInsensitiveOption);
    return select.match(text_).hasMatch();
}

QString Query::textWithKeys(const QStringList& keys) const
{
    // The key columns go first, as hidden fields; otherwise the text is sent as written.
    if (keys.isEmpty())
        return text_;
    static const QRegularExpression select(QStringLiteral("^\\s*SELECT\\b"), QRegularExpression::CaseInsensitiveOption);
    QStringList quoted;
    for (const QString& k : keys)
        quoted << quoteIdentifier(k);
    QString text = text_;
    // "SELECT name FROM orders" with the key id becomes a select of id, then name. Keys may be
    // given only for a text isSelect() accepts, as the insertion point is the end of that match.
    text.insert(select.match(text_).capturedEnd(), u' ' + quoted.join(QStringLiteral(", ")) + u',');
    return text;
}

Request Query::request() const
{
    // Writes are never sent ahead.
    if (!isSelect())
        return {};
    QStringList keys = orderKeys_;
    if (live_) {
        try {
            keys = session_.primaryKeyAhead(liveTable());
        } catch (const Error&) {
            // Nothing can be sent ahead; execute() meets the same error and reports it.
            return {};
        }
        if (keys.isEmpty())
            return {};
    }
    // Built by the same textWithKeys() that run() uses, so the text is the same as long as the key
    // expected is the one the server gives.
    return {textWithKeys(keys), values_};
}

void Query::execute(const Ahead& ahead)
{
    std::vector<Ahead> none;
    run(ahead, {}, none);
}

std::vector<Ahead> Query::execute(const std::vector<Request>& readsAfter)
{
    // The handles start out empty and stay so when no read is sent after the statement: for a
    // SELECT, or when an earlier attempt turns out to be stored.
    std::vector<Ahead> after(readsAfter.size());
    run({}, readsAfter, after);
    return after;
}

void Query::run(const Ahead& ahead, const std::vector<Request>& readsAfter, std::vector<Ahead>& after)
{
    if (isOpen())
        throw Error(Error::Statement, QStringLiteral("Cannot perform this operation on an open dataset"));

    const bool isSelect = this->isSelect();
    QStringList keys;
    // A live result needs the table's real primary key for its edits, so the key columns given to
    // setClientOrder() are used only when the query is not live.
    if (isSelect && (live_ || !orderKeys_.isEmpty()))
        keys = live_ ? session_.primaryKey(liveTable()) : orderKeys_;
    const QString text = textWithKeys(keys);

    sent_ = text;
    if (once_ && !isSelect) {
        storedBefore_ = false;
        // An earlier attempt may still reach the server: settle it before anything else goes,
        // with the same values too. What the server holds now decides: a report stored by it
        // and deleted since is stored anew under a new id, one still there is not stored again.
        if (!requestId_.isEmpty() && settlePending() == Settled::Stored) {
            storedBefore_ = true;
            affected_ = 0;
            return;
        }
        // Each execute gets a fresh id; the attempts within executeOnce() share it.
        requestId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
        bool unknown = false;
        try {
            affected_ = session_.executeOnce(text, values_, *once_, requestId_, &unknown, readsAfter, &after);
        } catch (...) {
            // An id this attempt may have stored stays, to be settled before the next write.
            requestMayBeStored_ = unknown;
            if (!requestMayBeStored_)
                requestId_.clear();
            throw;
        }
        requestMayBeStored_ = false;
        requestId_.clear();
        return;
    }
    const ResultHandle result = isSelect ? session_.execute(text, values_, Session::Kind::Read, ahead)
                                         : session_.execute(text, values_, Session::Kind::Write, readsAfter, after);
    affected_ = QByteArray(PQcmdTuples(result.get())).toInt();
    // A statement that returns no rows ends with PGRES_COMMAND_OK, and the query stays closed.
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return;

    std::vector<FieldDef> fields;
    std::vector<std::vector<QVariant>> rows;
    readResult(result.get(), fields, rows);
    // The keys were put first in the select list, so field i is key column i.
    for (qsizetype i = 0; i < keys.size() && size_t(i) < fields.size(); ++i)
        fields[size_t(i)].hidden = true;
    // Left empty for a result that is not live: its key columns serve the order alone.
    keyColumns_ = live_ ? keys : QStringList();
    if (!orderFields_.isEmpty() || !orderKeys_.isEmpty()) {
        // The columns to sort by, most significant first. With the fields id and name, the order
        // field name and the key id, this holds 1, 0. An order field the result does not have is
        // passed over.
        std::vector<size_t> by;
        for (const QString& name : orderFields_)
            for (size_t f = 0; f < fields.size(); ++f)
                if (fields[f].name.compare(name, Qt::CaseInsensitive) == 0) {
                    by.push_back(f);
                    break;
                }
        for (qsizetype i = 0; i < keys.size() && size_t(i) < fields.size(); ++i)
            by.push_back(size_t(i));
        // Each column is compared both ways; only when neither value comes first does the next
        // column decide. Rows equal in all of them keep the server's order.
        std::stable_sort(rows.begin(), rows.end(), [&by](const auto& a, const auto& b) {
            for (size_t f : by) {
                if (valueBefore(a[f], b[f]))
                    return true;
                if (valueBefore(b[f], a[f]))
                    return false;
            }
            return false;
        });
    }
    setResult(std::move(fields), std::move(rows));
}

void Query::changedByOthers() const
{
    throw Error(Error::RecordChanged,
                QStringLiteral("%1: the record was changed or deleted by another user").arg(name()));
}

ResultHandle Query::writeLive(const QString& sql, const std::vector<ParamValue>& params,
                              const std::vector<Request>& readsAfter, std::vector<Ahead>& after)
{
    try {
        return session_.execute(sql, params, Session::Kind::Write, readsAfter, after);
    } catch (const Error& e) {
        // The connection's lock_timeout ended the wait for a row another session holds.
        if (e.sqlState() == "55P03")
            throw Error(Error::RecordLocked,
                        QStringLiteral("%1: the record is being changed by another user right now; try again")
                            .arg(name()));
        throw;
    }
}

std::vector<ParamValue> Query::keyOf(int stored) const
{
    // The argument indexes the stored rows, not the rows as shown; callers convert with
    // storedRow(). Edits are not in the stored rows yet, so this is the key the server knows, also
    // while a key column is being edited.
    std::vector<ParamValue> key;
    for (qsizetype i = 0; i < keyColumns_.size(); ++i)
        key.push_back(variantParam(storedRows()[size_t(stored)][size_t(i)], columns()[size_t(i)].type));
    return key;
}

namespace {

constexpr unsigned jsonbOid = 3802;

QJsonValue jsonOf(const ParamValue& p)
{
    // Values travel as JSON strings, so 12 becomes "12": a JSON number would pass through a double
    // and could lose digits. Null stays a JSON null, distinct from an empty text.
    return p.isNull ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromUtf8(p.text));
}

ParamValue jsonbParam(const QJsonObject& object)
{
    return ParamValue{false, QJsonDocument(object).toJson(QJsonDocument::Compact), jsonbOid};
}

} // namespace

ParamValue Query::keyObject(int stored) const
{
    // Gives an object such as {"id":"7"}, with one member for each key column.
    const std::vector<ParamValue> key = keyOf(stored);
    QJsonObject object;
    for (qsizetype i = 0; i < keyColumns_.size(); ++i)
        object.insert(keyColumns_[i], jsonOf(key[size_t(i)]));
    return jsonbParam(object);
}

QVariantList Query::rowKey(int row) const
{
    QVariantList key;
    if (!isOpen() || !live_ || row < 0 || row >= recordCount())
        return key;
    for (qsizetype i = 0; i < keyColumns_.size(); ++i)
        key << storedRows()[size_t(storedRow(row))][size_t(i)];
    return key;
}

int Query::rowWithKey(const QVariantList& key) const
{
    // rowKey() gives an empty key for each row of a result that is not live, so without this check
    // an empty key would match row 0.
    if (key.isEmpty())
        return -1;
    for (int row = 0; row < recordCount(); ++row)
        if (rowKey(row) == key)
            return row;
    return -1;
}

void Query::edit()
{
    // A current row below 0 means that there is none, as in an empty result.
    if (!isOpen() || !live_ || currentRow() < 0)
        throw Error(Error::Statement, QStringLiteral("%1: the dataset cannot be edited").arg(name()));
    editing_ = true;
}

void Query::setFieldValue(const QString& field, const QVariant& value)
{
    if (!editing_)
        edit();
    // Hidden fields are the key columns added by textWithKeys(); to the caller they do not exist.
    const int column = columnIndex(field);
    if (column < 0 || columns()[size_t(column)].hidden)
        throw Error(Error::Statement, QStringLiteral("%1: Field '%2' not found").arg(name(), field));
    // The stored row stays as it is until post(), which needs the old values to find the row and
    // to see what changed.
    edits_[column] = value;
}

bool Query::pendingValue(int column, QVariant& value) const
{
    if (!editing_)
        return false;
    // Gives the edited value in place of the stored one; where the column has no edit, value is
    // left untouched.
    const auto found = edits_.find(column);
    if (found == edits_.end())
        return false;
    value = found->second;
    return true;
}

void Query::editField(int row, const QString& field, const QVariant& value)
{
    // Checked before anything is posted: the value would otherwise land in the current row.
    if (row < 0 || row >= recordCount())
        throw Error(Error::Statement, QStringLiteral("%1: there is no row %2").arg(name(), QString::number(row)));
    if (row != currentRow()) {
        // post() may throw; then the current row does not move and its edits are kept.
        post();
        setCurrentRow(row);
    }
    setFieldValue(field, value);
}

void Query::cancel()
{
    editing_ = false;
    edits_.clear();
}

namespace {

// A value exactly as the server gave it, to be compared with what the server holds now.
ParamValue shownParam(const QVariant& value, FieldType type)
{
    // Text goes out unaltered, and an empty one as an empty text rather than null, so that it
    // matches what the column holds.
    if (type != FieldType::Text || value.isNull())
        return variantParam(value, type);
    return ParamValue{false, value.toString().toUtf8(), 0};
}

} // namespace

void Query::post()
{
    if (!editing_)
        return;
    const int stored = storedRow(currentRow());
    auto& row = storedRows()[size_t(stored)];
    std::vector<std::pair<int, ParamValue>> changes; // column, new value
    // The null test is needed because a null and an empty value may compare equal, yet going from
    // one to the other is a change. Setting a field back to the value shown leaves no change, and
    // then nothing is sent.
    for (const auto& [column, value] : edits_)
        if (row[size_t(column)] != value || row[size_t(column)].isNull() != value.isNull())
            changes.emplace_back(column, variantParam(value, columns()[size_t(column)].type));
    const bool changed = !changes.empty();
    if (changed) {
        // Only where the row still holds every value it showed: a change someone made
        // meanwhile, to any column, is neither written over nor left shown as it was. The row
        // comes back as stored, so that the list shows what the server holds.
        QStringList returning;
        // All columns are asked back in the order of the result, hidden keys included, so that the
        // answer can be copied into the row by position.
        for (const FieldDef& field : columns())
            returning << quoteIdentifier(field.column);
        QString sql;
        std::vector<ParamValue> params;
        if (liveFunctions_) {
            QJsonObject newValues, shown;
            for (const auto& [column, value] : changes)
                newValues.insert(columns()[size_t(column)].column, jsonOf(value));
            // Starts behind the key columns, which go in an object of their own.
            for (size_t column = size_t(keyColumns_.size()); column < columns().size(); ++column)
                shown.insert(columns()[column].column, jsonOf(shownParam(row[column], columns()[column].type)));
            sql = QStringLiteral("SELECT %1 FROM %2($1, $2, $3)")
                      .arg(returning.join(QStringLiteral(", ")), quoteIdentifier(liveFunctions_->update));
            params = {keyObject(stored), jsonbParam(newValues), jsonbParam(shown)};
        } else {
            // Parameters are numbered as they are added: new values, then the key, then the values
            // shown. For the columns id, name and city with name edited, $1 is the new name, $2
            // the id, and $3 and $4 the name and city as shown.
            QStringList assignments, where;
            for (const auto& [column, value] : changes) {
                params.push_back(value);
                assignments << quoteIdentifier(columns()[size_t(column)].column) + QStringLiteral(" = $") +
                                   QString::number(params.size());
            }
            // where holds one condition for each key column handled so far, so its size is the
            // index of the next one.
            for (const ParamValue& k : keyOf(stored)) {
                params.push_back(k);
                where << quoteIdentifier(keyColumns_[qsizetype(where.size())]) + QStringLiteral(" = $") +
                             QString::number(params.size());
            }
            // IS NOT DISTINCT FROM lets null match null; with "=" a row showing a null would never
            // be found.
            for (size_t column = size_t(keyColumns_.size()); column < columns().size(); ++column) {
                params.push_back(shownParam(row[column], columns()[column].type));
                where << quoteIdentifier(columns()[column].column) + QStringLiteral(" IS NOT DISTINCT FROM $") +
                             QString::number(params.size());
            }
            sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 RETURNING %4")
                      .arg(liveTable(), assignments.join(QStringLiteral(", ")), where.join(QStringLiteral(" AND ")),
                           returning.join(QStringLiteral(", ")));
        }
        std::vector<Ahead> none;
        const ResultHandle result = writeLive(sql, params, {}, none);
        // No row came back, so it is gone or holds other values. The edits are still there after
        // the throw, for the caller to cancel or post again.
        if (PQntuples(result.get()) == 0)
            changedByOthers();
        std::vector<FieldDef> fields;
        std::vector<std::vector<QVariant>> rows;
        readResult(result.get(), fields, rows);
        for (size_t column = 0; column < row.size() && column < rows.front().size(); ++column)
            row[column] = rows.front()[column];
    }
    // Reached only when the write succeeded or nothing had changed. Listeners are told last, so
    // they read the row as stored and no pending edit.
    editing_ = false;
    edits_.clear();
    if (changed)
        notify(Change::ValuesChanged);
}

std::vector<Ahead> Query::deleteCurrent(const std::vector<Request>& readsAfter)
{
    std::vector<Ahead> after(readsAfter.size());
    if (!isOpen() || !live_ || currentRow() < 0)
        throw Error(Error::Statement, QStringLiteral("%1: the dataset cannot be edited").arg(name()));
    // Edits of a row about to be deleted are dropped, not posted.
    cancel();
    const int stored = storedRow(currentRow());
    if (liveFunctions_) {
        const ResultHandle result = writeLive(QStringLiteral("SELECT %1($1)").arg(quoteIdentifier(liveFunctions_->remove)),
                                              {keyObject(stored)}, readsAfter, after);
        // The function's answer is a count in a single row; a null reads as empty text and so
        // counts as 0.
        if (PQntuples(result.get()) != 1 || QByteArray(PQgetvalue(result.get(), 0, 0)).toInt() == 0)
            changedByOthers();
        removeStoredRow(stored);
        return after;
    }
    // The row is found by its key alone: unlike post(), a delete does not ask whether the shown
    // values still hold.
    const std::vector<ParamValue> params = keyOf(stored);
    QStringList where;
    for (qsizetype i = 0; i < keyColumns_.size(); ++i)
        where << quoteIdentifier(keyColumns_[i]) + QStringLiteral(" = $") + QString::number(i + 1);
    const QString sql =
        QStringLiteral("DELETE FROM %1 WHERE %2").arg(liveTable(), where.join(QStringLiteral(" AND ")));
    const ResultHandle result = writeLive(sql, params, readsAfter, after);
    // Nothing deleted means that the row was already gone. The dataset then keeps it, since the
    // row is removed below only once the server has confirmed.
    if (QByteArray(PQcmdTuples(result.get())).toInt() == 0)
        changedByOthers();
    removeStoredRow(stored);
    return after;
}

} // namespace db
