#pragma once

#include "platform/db/dataset.h"
#include "platform/db/session.h"

#include <QStringList>

#include <optional>

namespace db {

// A statement with ":name" parameters. Executing a SELECT opens its result with the first row
// current; any other statement runs and the query stays closed. A live query's rows can be
// edited and deleted, and the change is written to its table by the table's primary key.
class Query : public Dataset {
public:
    Query(Session& session, QString name);

    void setSql(QStringList lines);
    QStringList sql() const { return lines_; }
    void setRequestLive(bool live) { live_ = live; }
    // A live result whose edits and deletes go through functions of the server's, for a role
    // that may not change the table itself (and so cannot lock it): update(keys, changes, shown)
    // takes jsonb objects of column names and values as text and gives the row as stored, or no
    // row where it no longer holds every shown value; remove(keys) gives the rows deleted.
    struct LiveFunctions {
        QString update;
        QString remove;
    };
    void setLiveFunctions(LiveFunctions functions) { liveFunctions_ = std::move(functions); }
    // The rows in an order of the client's, whatever order the server sends: by these fields
    // (an empty value last), then by the given key columns of the table, which the result
    // carries as hidden fields (named as the server names them). The first row is then always
    // the same one.
    void setClientOrder(QStringList fields, QStringList keyColumns);
    // The write is stored exactly once: its request id stays the same through the attempts of
    // one execute until one succeeds or the outcome is known. Before the next write goes out
    // (pressing again after a failure, other values, or after a restart, setPendingRequest) an
    // id whose outcome is unknown is settled on the server: when its row is there, nothing is
    // sent and storedBefore() tells so; otherwise the write goes with a new id.
    void setExactlyOnce(OnceOnly once) { once_ = std::move(once); }
    QString pendingRequest() const { return requestId_; } // the id of a write whose outcome is unknown
    void setPendingRequest(const QString& id);
    bool storedBefore() const { return storedBefore_; }
    enum class Settled { Nothing, Stored, NotStored };
    Settled settlePending(); // Nothing when no id is pending; throws as execute does

    // Parameters by name, letter case ignored.
    void setParamText(const QString& name, const QString& value);
    void setParamInteger(const QString& name, qint64 value);
    void setParamDate(const QString& name, const QDate& value);

    void close();
    // A read takes the result its handle was sent ahead with (Session::sendAhead), when that is
    // still kept; an empty handle sends it on its own.
    void execute(const Ahead& ahead = {});
    // A write whose readsAfter go to the server in the same round trip, after the statement
    // (after its commit, for a write made exactly once), kept for this action when it succeeded:
    // one handle for each.
    std::vector<Ahead> execute(const std::vector<Request>& readsAfter);
    // The read execute would send now, with the values set now, to be sent ahead; empty for a
    // write, or while the key a live result needs is unknown.
    Request request() const;
    QString sentText() const { return sent_; }   // the text last sent to the server
    int rowsAffected() const { return affected_; }

    // Live editing of the current row.
    void edit();
    bool isEditing() const { return editing_; }
    void setFieldValue(const QString& field, const QVariant& value);
    // Writes the changed columns where the row still holds every value it showed, and shows
    // the row as stored; an edit that reaches no row is an error.
    void post();
    void cancel();
    // readsAfter as for a write's execute.
    std::vector<Ahead> deleteCurrent(const std::vector<Request>& readsAfter = {});
    // A live row's key, to find the same row again after the result was read anew; empty for
    // no row. rowWithKey gives -1 when no row of the result has that key.
    QVariantList rowKey(int row) const;
    int rowWithKey(const QVariantList& key) const;

    bool canEdit() const override { return live_ && isOpen(); }
    // Edits a row's field; moving to another row posts the edits of the current one first.
    void editField(int row, const QString& field, const QVariant& value) override;

protected:
    bool pendingValue(int column, QVariant& value) const override;

private:
    ParamValue& param(const QString& name);
    [[noreturn]] void changedByOthers() const;
    // A write of a live row; a row held by another session is refused in words of our own.
    ResultHandle writeLive(const QString& sql, const std::vector<ParamValue>& params,
                           const std::vector<Request>& readsAfter, std::vector<Ahead>& after);
    void run(const Ahead& ahead, const std::vector<Request>& readsAfter, std::vector<Ahead>& after);
    bool isSelect() const;
    QString textWithKeys(const QStringList& keys) const;
    QString liveTable() const;
    std::vector<ParamValue> keyOf(int storedRow) const;
    ParamValue keyObject(int storedRow) const; // the key as jsonb, for the live functions

    Session& session_;
    QStringList lines_;
    QString text_;           // positional
    QStringList names_;      // parameter names in $n order
    std::vector<ParamValue> values_;
    bool live_ = false;
    QString sent_;
    int affected_ = 0;
    QStringList keyColumns_; // of the last live result, first in its select list
    QStringList orderFields_;
    QStringList orderKeys_;
    bool editing_ = false;
    std::map<int, QVariant> edits_; // column -> new value
    std::optional<LiveFunctions> liveFunctions_;
    std::optional<OnceOnly> once_;
    QString requestId_;
    bool requestMayBeStored_ = false; // some attempt with the id may have reached the server
    bool storedBefore_ = false;
};

} // namespace db
