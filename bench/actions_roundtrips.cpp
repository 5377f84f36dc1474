// Measure 1: the statements and round trips of each action, once, with the server's log as witness.
#include "bench/actions.h"

#include "bench/support/plainprefs.h"

#include <cstdio>

namespace {

// Runs each action once through the window and once by the baseline, counts its statements,
// requests and round trips, and compares what the server logged for the two. Logging is switched
// on for the client role, and around each half the log is marked and then read back by backend
// process id. The results gather in rows of this type and are printed after the window is closed
// and the logging reset. The texts sent are collected by name on the way and returned to the
// caller.
struct CountRow {
    QString action;
    QStringList statements; // as the layer sent them, by name
    int requests = 0;       // a pipelined transaction counts once
    quint64 trips = 0;
    bool baselineSame = false;
};

// These statements travel in the same pipeline as the write they enclose, so they are not counted
// as requests of their own.
bool inTransaction(const QString& name)
{
    return name == "BEGIN" || name == "set_config" || name == "COMMIT";
}

// BEGIN, set_config, qryAppWebData, COMMIT, qrySelWebData makes 2 requests: the save's transaction
// and the list's refresh.
int requestsOf(const QStringList& names)
{
    int n = 0;
    for (const QString& s : names)
        if (!inTransaction(s))
            ++n;
    return n;
}

// Folds neighbouring equal names: a, a, b gives "a ×2, b", while a, b, a stays as three entries.
// Transaction statements are skipped before the comparison, so they do not break up a run.
QString summary(const QStringList& names)
{
    QStringList out;
    QString last;
    int run = 0;
    const auto flush = [&] {
        // Nothing is written while no run is open, so an empty list gives an empty text.
        if (run)
            out << (run > 1 ? QStringLiteral("%1 ×%2").arg(last).arg(run) : last);
    };
    for (QString n : names) {
        if (inTransaction(n))
            continue;
        if (n == "qryAppWebData")
            n = "qryAppWebData (BEGIN, set_config, INSERT, COMMIT pipelined)";
        if (n == last) {
            ++run;
            continue;
        }
        flush();
        last = n;
        run = 1;
    }
    // The loop writes a run only when another name follows, so the last one is still waiting here.
    flush();
    return out.join(", ");
}

} // namespace

std::map<QString, QString> sectionCounts(Server& server, const QString& basePrefs)
{
    const QString role = server.settings.user;
    // A role's setting takes effect at login, so this comes before the window and the baseline
    // connect.
    server.exec(QStringLiteral("ALTER ROLE %1 SET log_statement = 'all'").arg(role));
    ServerLog log(server.logPath());
    writePrefs(archerPrefs);
    plainReset(basePrefs, archerPrefs);
    Bench b(server, basePrefs);
    std::vector<CountRow> rows;
    std::map<QString, QString> sent;
    // Keeps the first text seen under a name; later ones with the same name are ignored. b.names
    // must be set before the first call.
    const auto keepTexts = [&](const Recording& r) {
        for (const Sent& s : r)
            sent.emplace(b.names->of(s.sql), s.sql);
    };

    log.mark();
    quint64 startupTrips = 0;
    const Recording startup = b.recordStartup(&startupTrips);
    const quint64 logins = b.w.dm->DBISAMSession.connectionsMade();
    // The window's backend is the only client session since the mark.
    const int windowPid = log.firstPid();
    if (!windowPid)
        die("the server logged no statement: is log_statement honoured?");
    b.names.emplace(*b.w.dm);
    keepTexts(startup);
    const auto startupLogged = log.since(windowPid);
    QStringList once, perAction;
    // The key look-up is reported as a cost per session, so it is taken out of the start-up's own
    // statements.
    for (const QString& n : b.names->of(startup))
        (n == "primary key" ? once : perAction) << n;

    Raw baseStart;
    log.mark();
    b.baseStartup(baseStart, startup);
    // Each side's log is picked out by its own process id; texts and order must both agree.
    const bool startupSame = log.since(baseStart.pid()) == startupLogged;
    baseStart.conn.reset();
    // The keys' look-up goes in start-up's own round trip.
    rows.push_back({"start-up to a filled window", perAction, requestsOf(perAction), startupTrips, startupSame});

    b.raw.connect(server.settings);
    const auto count = [&](const QString& action, const std::function<void()>& prepare,
                           const std::function<void()>& ours, const std::function<void(Recording)>& base) {
        if (prepare)
            prepare();
        // Whatever the preparation still has to send goes out before the mark and the trip counter
        // are taken, so it is not counted for the action.
        settle();
        log.mark();
        const quint64 before = b.trips();
        Recording r = b.record(ours);
        const quint64 trips = b.trips() - before;
        b.checkShownNothing();
        const auto oursLogged = log.since(windowPid);
        // Named before the recording is moved into base() below.
        const QStringList names = b.names->of(r);
        keepTexts(r);
        settle();
        log.mark();
        base(std::move(r));
        const auto baseLogged = log.since(b.raw.pid());
        rows.push_back({action, names, requestsOf(names), trips, oursLogged == baseLogged});
    };
    // From 2014 the one key press goes up to 2024, the year given to the baseline.
    b.setYear("2014");
    count("a year change", {}, [&] { b.oursYear(); }, [&](Recording r) { b.baseYear("2024", r); });
    b.setYear("2012");
    count("a discipline change", {}, [&] { b.oursDiscipline(); }, [&](Recording r) { b.baseDiscipline("D", r); });
    // Back to T, so that the later actions run with the archer's discipline.
    QTest::keyClick(b.w.discipline(), Qt::Key_Up);
    count("a card-code validation", [&] { b.prepareCard(otherMember); }, [&] { b.oursCard(); },
          [&](Recording r) { b.baseCard(r); });
    // The validation left the other member's card in the box; the save needs the archer's again.
    b.prepareCard(archerMember);
    b.oursCard();
    count("a save", [&] { b.prepareSave(); }, [&] { b.oursSave(); }, [&](Recording r) {
        b.keepSave(std::move(r));
        b.baseSave();
    });
    {
        // Located before count() starts, so that the search is not part of the action.
        const QPoint at = b.deleteButton();
        count("a row delete", {}, [&] { b.oursDelete(at); }, [&](Recording r) {
            b.keepDelete(std::move(r));
            b.baseDelete();
        });
    }
    b.findBaseEditRow();
    {
        QWidget* editor = b.prepareEdit();
        count("an in-place edit", {}, [&] { b.oursEdit(editor); }, [&](Recording r) {
            b.keepEdit(std::move(r));
            b.baseEdit();
        });
    }
    b.stop();
    server.exec(QStringLiteral("ALTER ROLE %1 RESET log_statement").arg(role));

    std::printf("## Round trips per user action\n\n");
    std::printf("Each action once through the real window on the sample register. *Statements* are what the "
                "layer sent for the action, as its statement observer saw them "
                "(`db::Session::addStatementObserver()`), named by their text; a pipelined transaction counts as "
                "one request. *Round trips* are the layer's own counter (`db::Session::roundTrips()`): an action's "
                "reads go in one pipeline, so one round trip carries several requests. *Baseline "
                "same* says whether the baseline of the timing below, which replays those statements by raw "
                "libpq, sent exactly the same statement texts, in the same order, as the window, both as the "
                "server logged them (`log_statement = all` for the client role during this count).\n\n");
    std::printf("Once per session, at start-up: %llu login (TLS, scram-sha-256); %s, in start-up's round trip.\n\n",
                static_cast<unsigned long long>(logins),
                qPrintable(summary(once) + " (one statement for la03kat, la05lok and WebResults)"));
    std::printf("| action | statements the handlers send | requests | round trips measured | baseline same |\n");
    std::printf("|---|---|---:|---:|---|\n");
    bool allOne = true;
    for (const CountRow& r : rows) {
        std::printf("| %s | %s | %d | %llu | %s |\n", qPrintable(r.action), qPrintable(summary(r.statements)),
                    r.requests, static_cast<unsigned long long>(r.trips), r.baselineSame ? "yes" : "**no**");
        // Judged by the measured trips, not by the requests: an action with three requests in one
        // pipeline still passes.
        allOne = allOne && r.trips == 1;
    }
    std::printf("\nOne round trip per action after the login: %s.\n\n", allOne ? "every action" : "**not every action**");
    return sent;
}
