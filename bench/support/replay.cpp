// Recording the layer's statements and sending them again by raw libpq.
#include "bench/support/replay.h"

#include "bench/support/measure.h"

// The observer captures this, so the recorder must stay where it is, and the session must outlive
// it.
Recorder::Recorder(db::Session& session) : session_(session)
{
    id_ = session.addStatementObserver([this](const QString& sql, const std::vector<db::ParamValue>& params) {
        // The round-trip count at the time of sending serves as a group mark: statements recorded
        // with the same count went together, which replay() relies on.
        sent_.push_back({sql, params, session_.roundTrips()});
    });
}

Recorder::~Recorder()
{
    // Without this the session would go on calling into a recorder that no longer exists.
    session_.removeStatementObserver(id_);
}

size_t sink = 0;

namespace {

// Every cell read once, as the layer reads a result into a dataset.
size_t touch(const PGresult* r)
{
    size_t n = 0;
    for (int row = 0; row < PQntuples(r); ++row)
        for (int c = 0; c < PQnfields(r); ++c)
            n += size_t(PQgetlength(r, row, c)) + size_t(PQgetisnull(r, row, c)) + size_t(*PQgetvalue(r, row, c));
    return n;
}

// Holds only pointers into params, which must outlive it and stay unchanged. A null parameter
// becomes a null pointer, while an empty text stays an empty string. Both vectors share one index.
struct Values {
    std::vector<const char*> values;
    std::vector<Oid> types;
    explicit Values(const std::vector<db::ParamValue>& params)
    {
        for (const db::ParamValue& p : params) {
            values.push_back(p.isNull ? nullptr : p.text.constData());
            types.push_back(p.type);
        }
    }
};

bool succeeded(const PGresult* r)
{
    // A null result counts as a failure too, since PQresultStatus() reports it as a fatal error.
    const auto st = PQresultStatus(r);
    return st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
}

} // namespace

void Raw::connect(const db::ConnectionSettings& s)
{
    conn = db::connectTo(s);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        die(QStringLiteral("baseline cannot connect: %1").arg(PQerrorMessage(conn.get())));
}

db::ResultHandle Raw::exec(const QString& sql, const std::vector<db::ParamValue>& params)
{
    const Values v(params);
    const QByteArray text = sql.toUtf8();
    db::ResultHandle r(PQexecParams(conn.get(), text.constData(), int(v.values.size()), v.types.data(),
                                    v.values.data(), nullptr, nullptr, 0),
                       &PQclear);
    if (!succeeded(r.get()))
        die(QStringLiteral("baseline: %1").arg(QString::fromUtf8(PQresultErrorMessage(r.get()))));
    // Reading the cells belongs to the baseline's work, so it happens inside the call being timed.
    sink += touch(r.get());
    return r;
}

// Takes a half-open range, queues all its statements, ends them with one sync and then collects
// the results in the order sent.
db::ResultHandle Raw::pipeline(const Sent* first, const Sent* end)
{
    PGconn* c = conn.get();
    if (!PQenterPipelineMode(c))
        die("baseline: no pipeline mode");
    for (const Sent* s = first; s != end; ++s) {
        const Values v(s->params);
        // The text and values may go at the end of each turn, because libpq copies them into its
        // output buffer before returning.
        const QByteArray text = s->sql.toUtf8();
        if (!PQsendQueryParams(c, text.constData(), int(v.values.size()), v.types.data(), v.values.data(), nullptr,
                               nullptr, 0))
            die("baseline: pipeline send failed");
    }
    if (!PQpipelineSync(c))
        die("baseline: pipeline send failed");
    db::ResultHandle last(nullptr, &PQclear);
    // Each statement's results end with a null. Two statements give result, null, result, null,
    // and only the null moves on to the next one.
    for (const Sent* s = first; s != end;) {
        PGresult* r = PQgetResult(c);
        if (!r) { // the end of one statement's results
            ++s;
            continue;
        }
        if (!succeeded(r))
            die(QStringLiteral("baseline: %1").arg(QString::fromUtf8(PQresultErrorMessage(r))));
        sink += touch(r);
        // Frees the result held before, so only the last statement's remains for the caller.
        last.reset(r);
    }
    // The sync has a result of its own after the last null. It must be taken before the connection
    // can leave pipeline mode.
    PGresult* sync = PQgetResult(c);
    if (!sync || PQresultStatus(sync) != PGRES_PIPELINE_SYNC)
        die("baseline: no pipeline sync");
    PQclear(sync);
    PQexitPipelineMode(c);
    return last;
}

db::ResultHandle Raw::replay(const Recording& statements)
{
    db::ResultHandle last(nullptr, &PQclear);
    for (auto s = statements.begin(); s != statements.end();) {
        auto end = s + 1;
        // Gathers neighbours with the same round trip: trips 5, 6, 6, 7 become a single call, a
        // pipeline of two and another single call. An empty recording gives a null handle.
        while (end != statements.end() && end->trip == s->trip)
            ++end;
        // The end pointer is computed from s, since end itself may be the vector's end and must
        // not be dereferenced.
        last = end - s == 1 ? exec(s->sql, s->params) : pipeline(&*s, &*s + (end - s));
        s = end;
    }
    return last;
}
