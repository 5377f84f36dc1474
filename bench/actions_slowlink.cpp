// Measure 6: the user's actions over a slow link. The window reaches the server once straight on
// loopback and once through a relay that delays every byte each way, in the same run; round
// trips are counted by the layer and, from the bytes on the wire, by the relay.
#include "bench/actions.h"

#include "tests/support/tcprelay.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int oneWayMs = 25; // a 50 ms round trip

struct Goal {
    QString action;
    int goal;           // round trips on the critical path after the login
    int before;         // what the layer made before its round trips were cut
};

// From bench/goals.md.
const std::vector<Goal> goals = {{"start-up to a filled window", 1, 13}, {"a year change", 1, 2},
                                 {"a discipline change", 1, 2},          {"a card-code validation", 1, 3},
                                 {"a save", 1, 2},                       {"a row delete", 1, 2},
                                 {"an in-place edit", 1, 1}};

struct Link {
    Series time;
    std::vector<quint64> layer;
    std::vector<int> relay, login; // through the relay only
};

// One action over one link: the layer's count, the relay's and the time, each run.
struct Measured {
    std::map<QString, Link> of;
};

bool allSame(const std::vector<quint64>& v)
{
    return std::adjacent_find(v.begin(), v.end(), std::not_equal_to<>()) == v.end();
}

QString counts(const std::vector<quint64>& v)
{
    if (v.empty())
        return "–";
    if (allSame(v))
        return QString::number(v.front());
    QStringList all;
    for (quint64 n : v)
        all << QString::number(n);
    return "**" + all.join('/') + "**";
}

std::vector<quint64> widened(const std::vector<int>& v)
{
    return {v.begin(), v.end()};
}

// Every action of the goals' table through the window on the settings at ini; relay, when
// given, is the link's and counts too.
void runActions(Bench& b, const QString& ini, TcpRelay* relay, int runs, int startups, Measured& out)
{
    const QString kept = b.server.ini;
    b.server.ini = ini;
    const auto relayTrips = [&] { return relay ? relay->roundTrips() : 0; };
    const auto timed = [&](const QString& action, const std::function<void()>& ours, bool counted) {
        const quint64 layer0 = b.trips();
        const int relay0 = relayTrips();
        const Sample s = measure(ours);
        b.checkShownNothing();
        if (!counted)
            return;
        Link& l = out.of[action];
        l.time.add(s);
        l.layer.push_back(b.trips() - layer0);
        if (relay)
            l.relay.push_back(relayTrips() - relay0);
    };

    writePrefs(archerPrefs);
    // A warm-up start first, as every later action has one.
    for (int i = 0; i <= startups; ++i) {
        const int relay0 = relayTrips(), login0 = relay ? relay->loginRoundTrips() : 0;
        const Sample s = measure([&] {
            b.oursStartup([&](TdmVnos& dm) {
                if (relay)
                    dm.DBISAMSession.addStatementObserver(
                        [relay, &session = dm.DBISAMSession, seen = quint64(0)](const QString&, const auto&) mutable {
                            // Before a connection's first statement leaves: what it sent so far was its login.
                            if (session.connectionsMade() != seen) {
                                seen = session.connectionsMade();
                                relay->endLogins();
                            }
                        });
            });
        });
        const quint64 layer = b.trips();
        b.activate();
        if (i > 0) {
            Link& l = out.of["start-up to a filled window"];
            l.time.add(s);
            l.layer.push_back(layer);
            if (relay) {
                l.login.push_back(relay->loginRoundTrips() - login0);
                l.relay.push_back(relayTrips() - relay0 - l.login.back());
            }
        }
        if (i < startups) {
            b.stop();
            // The session's goodbye is no part of the next start.
            QElapsedTimer closing;
            closing.start();
            while (relay && relay->connectionsOpen() > 0 && closing.elapsed() < 5000)
                QTest::qWait(5);
        }
        settle();
    }

    b.setYear("2014");
    for (int i = 0; i <= runs; ++i) {
        const QString target = b.yearTarget();
        timed("a year change", [&] { b.oursYear(); }, i > 0);
        if (b.w.year()->yearText() != target)
            die("the year did not change");
        settle();
    }
    b.setYear("2012");

    auto* discipline = b.w.discipline();
    for (int i = 0; i <= runs; ++i) {
        const QString target = discipline->currentIndex() == 0 ? "D" : "T";
        timed("a discipline change", [&] { b.oursDiscipline(); }, i > 0);
        if (b.w.dm->qryPanoge.fieldText("LpaSif") != target)
            die("the discipline did not change");
        settle();
    }
    if (discipline->currentIndex() != 0)
        QTest::keyClick(discipline, Qt::Key_Up);
    settle();

    for (int i = 0; i <= runs; ++i) {
        b.prepareCard(i % 2 ? archerMember : otherMember);
        settle();
        timed("a card-code validation", [&] { b.oursCard(); }, i > 0);
        if (b.w.label("lblDBPriimekIme").isEmpty())
            die("the card code found no archer");
        settle();
    }
    if (runs % 2 == 0) { // the saves go to the benchmark's archer, whose reports the edit corrects
        b.prepareCard(archerMember);
        b.oursCard();
        settle();
    }

    // Each save is followed by the deletion of the row it added, so the list keeps its size.
    for (int i = 0; i <= runs; ++i) {
        b.prepareSave();
        settle();
        timed("a save", [&] { b.oursSave(); }, i > 0);
        if (!b.w.find<QLineEdit>("meRezultat")->text().isEmpty() || b.listRowOf(savedScore) < 0)
            die("the save did not complete");
        const QPoint at = b.deleteButton();
        timed("a row delete", [&] { b.oursDelete(at); }, i > 0);
        if (b.listRowOf(savedScore) >= 0)
            die("the row was not deleted");
        settle();
    }

    for (int i = 0; i <= runs; ++i) {
        QWidget* editor = b.prepareEdit();
        settle();
        const quint64 before = b.trips();
        timed("an in-place edit", [&] { b.oursEdit(editor); }, i > 0);
        if (b.trips() == before)
            die("the correction was not posted");
        settle();
    }
    b.stop();
    settle();
    b.server.ini = kept;
}

} // namespace

void sectionSlowLink(Server& server, const QString& basePrefs, int runs)
{
    const int startups = std::clamp(runs / 3, 1, 5);
    // The relay's settings: the sample server's, with the relay's port and a password file for it.
    QTemporaryDir dir(QDir::tempPath() + "/tarmelo-bench-slowlink.XXXXXX");
    if (!dir.isValid())
        die("cannot make a temporary folder");
    qputenv("TARMELO_TEST_SETTINGS", QFile::encodeName(server.ini));
    TcpRelay relay(quint16(server.settings.port));
    relay.setDelay(oneWayMs);
    const QString relayed =
        testserver::writeSettings(dir.path(), {{"Port", QString::number(relay.port())}}, testserver::clientPassword());

    Measured loopback, slow;
    Bench b(server, basePrefs);
    runActions(b, server.ini, nullptr, runs, startups, loopback);
    runActions(b, relayed, &relay, runs, startups, slow);
    const double rttMs = 2.0 * oneWayMs;
    const auto& startup = slow.of["start-up to a filled window"];
    const std::vector<quint64> logins = widened(startup.login);
    const quint64 login = logins.empty() ? 0 : logins.front();

    std::printf("## Slow link: each action at %.0f ms round-trip time\n\n", rttMs);
    std::printf("Each action through the real window (as above), once straight on loopback and once through a relay "
                "on loopback (`tests/support/tcprelay.h`) that passes every byte on %d ms after it got it, in "
                "either direction, so that a request and its reply take %.0f ms more, as a member's link to the "
                "federation's server does (20 to 100 ms). Medians of %d runs (start-up: %d), after one warm-up "
                "run each. *Layer*: the round trips `db::Session::roundTrips()` counted for the action (a pipeline "
                "counts once). *Relay*: counted from the bytes on the wire, one each time the client sends after "
                "server bytes reached it. Start-up counts after the login, whose round trips the relay counts "
                "apart (below). *Bound*: 1.2 × goal round trips × %.0f ms (start-up: the login's round trips "
                "added to the goal).\n\n",
                oneWayMs, rttMs, runs, startups, rttMs);
    std::printf("The login: %s round trips on the wire, counted by the relay up to the first statement of the "
                "connection: the SSLRequest and the server's `S`; %s; the client's Finished with the startup message, answered by the scram-sha-256 "
                "challenge (AuthenticationSASL); scram's two exchanges (client-first / server-first, client-final / "
                "server-final with AuthenticationOk, the parameters and ReadyForQuery). The TCP handshake before "
                "them carries no bytes: the relay does not see it (and takes the connection at once, so it is not "
                "delayed here); on a real link it costs one round trip more, as does a DNS look-up of the host "
                "name.\n\n",
                qPrintable(counts(logins)),
                // PostgreSQL 15 takes only its ssl_ecdh_curve, where libpq's OpenSSL offers X25519 first.
                login == 6 ? "the TLS 1.3 handshake in two, as the server takes only its `ssl_ecdh_curve` "
                             "(prime256v1) for the key exchange and libpq's first ClientHello offers an X25519 key "
                             "share (a HelloRetryRequest, then the ClientHello again and the server's hello to "
                             "Finished)"
                           : "the TLS 1.3 handshake (ClientHello, the server's hello to Finished)");
    std::printf("| action | round trips before / goal | layer | relay | agree | loopback (ms) | %.0f ms RTT (ms) | "
                "bound (ms) | within bound |\n",
                rttMs);
    std::printf("|---|---:|---:|---:|---|---:|---:|---:|---|\n");
    bool agree = true, within = true;
    for (const Goal& g : goals) {
        const Link& s = slow.of[g.action];
        const Link& l = loopback.of[g.action];
        const std::vector<quint64> relayCounts = widened(s.relay);
        // Counted alike on the wire, run after run, and on loopback as through the relay.
        const bool same = !s.layer.empty() && s.layer == relayCounts && allSame(s.layer) &&
                          l.layer == std::vector<quint64>(l.layer.size(), s.layer.front());
        const double bound = 1.2 * double(g.goal + (&g == &goals.front() ? login : 0)) * rttMs * 1000.0;
        const bool in = s.time.wallUs() <= bound;
        agree = agree && same;
        within = within && in;
        const QString goal = (&g == &goals.front() ? QStringLiteral("login + %1 / login + %2") : QStringLiteral("%1 / %2"))
                                 .arg(g.before)
                                 .arg(g.goal);
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", qPrintable(g.action), qPrintable(goal),
                    qPrintable(counts(s.layer)), qPrintable(counts(relayCounts)), same ? "yes" : "**no**",
                    qPrintable(ms(l.time.wallUs())), qPrintable(ms(s.time.wallUs())), qPrintable(ms(bound)),
                    in ? "yes" : "**no**");
    }
    std::printf("\nLayer and relay %s on every action; the loopback runs made the same layer counts. Goal (each "
                "action within 1.2 × goal round trips × RTT): %s.\n\n",
                agree ? "agree" : "**disagree**", within ? "met" : "**not met** (why: Goals, at the end)");
}
