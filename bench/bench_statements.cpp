// Each statement of the data module through our database layer against the same call by raw
// libpq, in one run against one server: medians and their ratio. Also the round trips that
// creating the data module costs.
//   bench_statements SETTINGS.ini [ITERATIONS]
#include "data/dtmVnos.h"
#include "data/statements.h"
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/sqlparameters.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Params = std::vector<std::pair<QString, QString>>;

// The last field is a pointer to member, so the table can name a query without holding a data
// module; main() applies it with dm.*c.query.
struct Case {
    const char* name;
    QStringList lines;
    Params params; // by name; "TEKDOD" is a date, "SKUZAD" and "REZUVR" integers
    db::Query TdmVnos::*query;
};

// Takes the upper middle value without averaging: of 300 sorted times, the one at index 150. It
// needs at least one time, and main() asks for five or more.
double medianMicros(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    return double(ns[ns.size() / 2]) / 1000.0;
}

// The type follows from the exact spelling of the name, so a new date or integer parameter must be
// added here or it goes as text.
void bind(db::Query& q, const Params& params)
{
    for (const auto& [name, value] : params) {
        if (name == "TEKDOD")
            q.setParamDate(name, QDate::fromString(value, Qt::ISODate));
        else if (name == "SKUZAD" || name == "REZUVR")
            q.setParamInteger(name, value.toLongLong());
        else
            q.setParamText(name, value);
    }
}

// The raw call: the same text and values, every cell read once.
void rawCall(PGconn* conn, const QString& positional, const QStringList& names, const Params& params)
{
    // Values go to libpq by position, so the order of names decides, not that of params. Case is
    // ignored because the cases spell some names differently, such as "Let" and "LET". A name
    // without a match adds nothing and would shift the later values, so each name needs its entry.
    std::vector<QByteArray> values;
    for (const QString& n : names)
        for (const auto& [name, value] : params)
            if (name.compare(n, Qt::CaseInsensitive) == 0)
                values.push_back(value.toUtf8());
    std::vector<const char*> pointers;
    // Collected once values has stopped growing; values must outlive the call below. An empty text
    // is sent as SQL NULL.
    for (const QByteArray& v : values)
        pointers.push_back(v.isEmpty() ? nullptr : v.constData());
    const QByteArray text = positional.toUtf8();
    // No parameter types are given, so the server infers them; the final 0 asks for results as
    // text.
    PGresult* res = PQexecParams(conn, text.constData(), int(pointers.size()), nullptr, pointers.data(), nullptr,
                                 nullptr, 0);
    const auto status = PQresultStatus(res);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        std::fprintf(stderr, "raw: %s\n", PQresultErrorMessage(res));
        std::exit(1);
    }
    // Summing the lengths and first bytes forces each cell to be read. PQgetvalue() gives an empty
    // string for a NULL cell, so reading its first byte is allowed.
    size_t touched = 0;
    for (int r = 0; r < PQntuples(res); ++r)
        for (int c = 0; c < PQnfields(res); ++c)
            touched += size_t(PQgetlength(res, r, c)) + size_t(*PQgetvalue(res, r, c));
    PQclear(res);
    // Uses the sum, so that the reads above cannot be optimised away.
    if (touched == size_t(-1))
        std::puts("");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_statements SETTINGS.ini [ITERATIONS]\n");
        return 2;
    }
    const QString settingsPath = QString::fromLocal8Bit(argv[1]);
    const int iterations = argc > 2 ? std::max(5, atoi(argv[2])) : 300;

    try {
        TdmVnos dm(settingsPath);
        dm.DataModuleCreate();
        // The counters are read straight after creation, before the cases below add their own
        // round trips.
        std::printf("Creating the data module: %llu connection, %llu round trips "
                    "(2 primary-key look-ups, 2 table reads)\n\n",
                    static_cast<unsigned long long>(dm.DBISAMSession.connectionsMade()),
                    static_cast<unsigned long long>(dm.DBISAMSession.roundTrips()));

        // A separate connection for the baseline, opened with the session's own settings so that
        // both sides reach the same server in the same way.
        const auto raw = db::openConnection(dm.DBISAMSession.settings());
        // The club, member and seconds given here (040, 00015, 600) are what the clean-up at the
        // end selects by. Change them together, or the reports would stay in the table.
        const Params report = {{"LET", "2014"},    {"DIS", "T"},          {"KLU", "040"},     {"CLA", "00015"},
                               {"TIP", "OT"},      {"KAT", "ŽC"},         {"LSL", "A"},       {"TEKDOD", "2014-03-05"},
                               {"TEKKRA", "Vrhnika"}, {"TEKNAZ", "Odprto prvenstvo LK Vrhnika"},
                               {"KLUNAZ", "LK Vrhnika"}, {"CLAIME", "Golob Lara"}, {"KATNAZ", "Članice"},
                               {"LSLNAZ", "Ukrivljeni lok"}, {"SKUZAD", "600"},  {"REZUVR", "3"}};
        const std::vector<Case> cases = {
            {"qryClani", statements::qryClani, {{"KLUB", "001"}, {"CLAN", "00001"}}, &TdmVnos::qryClani},
            {"qryKlubi", statements::qryKlubi, {{"KLUB", "001"}}, &TdmVnos::qryKlubi},
            {"qryPanoge", statements::qryPanoge, {}, &TdmVnos::qryPanoge},
            {"qryKoledar", statements::qryKoledar, {{"LET", "2012"}, {"DIS", "T"}}, &TdmVnos::qryKoledar},
            {"qrySelWebData", statements::qrySelWebData,
             {{"Let", "2012"}, {"Dis", "T"}, {"Klu", "001"}, {"Cla", "00001"}}, &TdmVnos::qrySelWebData},
            {"qryAppWebData", statements::qryAppWebData, report, &TdmVnos::qryAppWebData},
        };

        std::printf("| statement | ours (µs, median) | raw libpq (µs, median) | ratio | round trips per call |\n");
        std::printf("|---|---:|---:|---:|---:|\n");
        for (const Case& c : cases) {
            // A reference to the data module's own query, so the object measured is the one the
            // program uses.
            db::Query& q = dm.*c.query;
            const db::PositionalStatement positional = db::toPositional(statements::text(c.lines));
            // The live query's text as our layer sends it, so both send the same.
            QString rawText = positional.text;
            std::vector<qint64> ours, base;
            quint64 trips = 0;
            // Ten extra rounds serve as warm-up: 300 iterations run 310 times. Both sides take
            // turns within each round, so a slower spell of the server touches both.
            for (int i = 0; i < iterations + 10; ++i) {
                QElapsedTimer t;
                const quint64 before = dm.DBISAMSession.roundTrips();
                t.start();
                // Closing and binding are inside the timed part, because a repeated call needs
                // them each time; the raw side likewise converts its values within its time.
                q.close();
                bind(q, c.params);
                q.execute();
                const qint64 oursNs = t.nsecsElapsed();
                // Read after the clock, so the counting is not timed. The value of the last round
                // is the one printed.
                trips = dm.DBISAMSession.roundTrips() - before;
                // sentText() is asked only after execute(). Until then rawText holds the converted
                // statement, and this first round is not counted anyway.
                if (i == 0)
                    rawText = q.sentText();
                t.restart();
                rawCall(raw.get(), rawText, positional.names, c.params);
                const qint64 baseNs = t.nsecsElapsed();
                if (i >= 10) { // warm-up left out
                    ours.push_back(oursNs);
                    base.push_back(baseNs);
                }
            }
            const double o = medianMicros(ours), b = medianMicros(base);
            // The ratio is ours divided by raw: 150 µs against 100 µs prints 1.50.
            std::printf("| %s | %.1f | %.1f | %.2f | %llu |\n", c.name, o, b, o / b,
                        static_cast<unsigned long long>(trips));
        }
        // Runs after the last measurement and before the data module is destroyed, as it works
        // through that module's session.
        db::Query cleanup(dm.DBISAMSession, "cleanup");
        // A member withdraws reports only through the server's function.
        cleanup.setSql({"SELECT webresults_withdraw(jsonb_build_object('webid', WEBID)) FROM WebResults",
                        "WHERE CLAKLU = '040' AND CLASIF = '00015' AND SKUZAD = 600 AND NOT REZPOT"});
        cleanup.execute();
        dm.DataModuleDestroy();
    } catch (const db::Error& e) {
        std::fprintf(stderr, "bench_statements: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
