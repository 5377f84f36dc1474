/*
 * Stores a write through a session so that a lost reply does not store it twice, and finds out
 * later what became of a write whose outcome stayed unknown. write() gives the session's retry
 * loop one attempt: look the id up if an earlier attempt may have been stored, then send the
 * transaction and the reads after it together and judge the results. settle() asks about one id in
 * a single statement. Both first drop what the session had read ahead.
 */
#include "platform/db/oncewriter.h"

#include "platform/db/session.h"

namespace db {

namespace {

ParamValue text(const QString& value)
{
    return ParamValue{false, value.toUtf8(), 0};
}

// SQLSTATE 23505 is a unique violation. The constraint's name tells the index on the request id
// from another unique index, whose violation is a real error.
bool metConstraint(const PGresult* result, const QString& constraint)
{
    return result && PQresultStatus(result) == PGRES_FATAL_ERROR &&
           qstrcmp(PQresultErrorField(result, PG_DIAG_SQLSTATE), "23505") == 0 &&
           QString::fromUtf8(PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME)) == constraint;
}

} // namespace

int OnceWriter::write(const QString& sql, const std::vector<ParamValue>& params, const OnceOnly& once,
                      const QString& requestId, bool& unknown, const std::vector<Request>& readsAfter,
                      std::vector<Ahead>& after)
{
    using Outcome = Session::Outcome;
    Session& s = session_;
    s.ahead_.drop();
    after.assign(readsAfter.size(), Ahead());
    unknown = false;
    const Session::Waiting waiting(s);
    const std::vector<ParamValue> none;
    const std::vector<ParamValue> setting{text(once.setting), text(requestId)};
    const std::vector<ParamValue> id{text(requestId)};
    const QByteArray write = sql.toUtf8();
    // The last argument of set_config keeps the setting within this transaction, so the id cannot
    // carry over to a later write on the connection.
    std::vector<Session::Statement> transaction = {{"BEGIN", &none},
                                                   {"SELECT set_config($1, $2, true)", &setting},
                                                   {write, &params},
                                                   {"COMMIT", &none}};
    const size_t inTransaction = transaction.size();
    s.appendReads(transaction, readsAfter);
    int rows = 0;
    s.retry(Session::Resend::Always, [&](bool mayBeStored) {
        if (mayBeStored) {
            const ResultHandle found = s.execute(once.lookup, id, Session::Kind::Read);
            if (PQntuples(found.get()) > 0) {
                rows = PQntuples(found.get());
                return Outcome::Done;
            }
        }
        std::vector<ResultHandle> results;
        unknown = true; // from here the write may reach the server, also when the reply times out
        const Outcome outcome = s.sendAndWait(transaction, results);
        if (outcome != Outcome::Done) {
            // An earlier attempt that may be stored keeps the outcome unknown, even if this one
            // broke before it was sent.
            unknown = mayBeStored || outcome == Outcome::BrokenAfterSend;
            return outcome;
        }
        unknown = false; // the results tell
        // After a failed statement the transaction may still be open. Without the rollback the
        // connection's next request would run inside it.
        if (PQtransactionStatus(s.connector_.connection()) != PQTRANS_IDLE) {
            std::vector<ResultHandle> ignored;
            if (s.sendAndWait({{"ROLLBACK", &none}}, ignored) != Outcome::Done)
                s.dropConnection();
        }
        // Looked for before checkResult, so that meeting the index counts as success. The handles
        // in after stay empty then.
        for (size_t i = 0; i < inTransaction; ++i)
            if (metConstraint(results[i].get(), once.constraint)) {
                rows = 1; // stored by an earlier attempt
                return Outcome::Done;
            }
        for (size_t i = 0; i < inTransaction; ++i)
            s.checkResult(results[i].get());
        // Results come in sending order: 0 to 3 are BEGIN, set_config, the write and COMMIT, so
        // two reads would be 4 and 5.
        after = s.keepResults(readsAfter, results, inTransaction); // read after the commit
        rows = QByteArray(PQcmdTuples(results[2].get())).toInt();
        return Outcome::Done;
    });
    return rows;
}

bool OnceWriter::settle(const OnceOnly& once, const QString& requestId)
{
    session_.ahead_.drop(); // a request stored meanwhile would be missing from what was read before
    // The settle writes only what asking again finds the same, so it may be repeated as a read.
    const ResultHandle result = session_.execute(once.settle, {text(requestId)}, Session::Kind::Read);
    return PQntuples(result.get()) > 0 && !PQgetisnull(result.get(), 0, 0);
}

} // namespace db
