// The user's actions through the real main window (offscreen), against a baseline in the same
// process that replays the statements the window's session sent by raw libpq on its own
// connection and writes the same preference keys with plain file writes. Round trips are counted
// by the layer, statements seen by its observer and by the server's own log; the same actions are
// then timed on a federation-sized register, and over a slow link. Here: the run's order and the
// machine it ran on.
//   bench_actions SAMPLE_CONNECTION_INI LARGE_CONNECTION_INI ITERATIONS [SLOW_LINK_RUNS]
// SLOW_LINK_RUNS: runs per action over the slow link (default 10; 0 leaves that section out).
//   bench_actions --slow-link SAMPLE_CONNECTION_INI [SLOW_LINK_RUNS]
// runs only that section.
// Prints markdown to stdout. The servers are throwaway ones (tests/test-server,
// bench/make-federation): the run sets and resets log_statement for the client role, and leaves
// the sample archer's reports as it found them.
#include "bench/actions.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

namespace {

// The sample archer's unconfirmed reports as found, to leave them so.
struct Reports {
    std::vector<std::pair<QString, QString>> scores; // webid, score
    static Reports take(Server& s)
    {
        Reports r;
        const auto res = s.exec("SELECT WEBID, SKUZAD FROM WebResults WHERE CLAKLU = '001' AND CLASIF = '00001' "
                                "AND NOT REZPOT AND SKUZAD <> 1999");
        for (int i = 0; i < PQntuples(res.get()); ++i)
            r.scores.emplace_back(PQgetvalue(res.get(), i, 0), PQgetvalue(res.get(), i, 1));
        return r;
    }
    void restore(Server& s) const
    {
        s.exec("DELETE FROM WebResults WHERE CLAKLU = '001' AND CLASIF = '00001' AND SKUZAD = 1999");
        for (const auto& [id, score] : scores)
            s.exec("UPDATE WebResults SET SKUZAD = $1 WHERE WEBID = $2", {score.toUtf8(), id.toUtf8()});
    }
};

void sectionMachine(Server& sample, const QString& prefsFolder)
{
    QString cpu;
    QFile info("/proc/cpuinfo");
    if (info.open(QIODevice::ReadOnly))
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("model name")) {
                cpu = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
    std::printf("### Machine\n\n");
    std::printf("%s, %u logical CPUs; %s, kernel %s; PostgreSQL %s on loopback (TLS), libpq %d; Qt %s; build %s. "
                "Client and servers share the machine. The preference files live in a temporary folder under %s.\n\n",
                qPrintable(cpu), std::thread::hardware_concurrency(), qPrintable(QSysInfo::prettyProductName()),
                qPrintable(QSysInfo::kernelVersion()), qPrintable(sample.value("SHOW server_version")), PQlibVersion(),
                qVersion(),
#ifdef NDEBUG
                "optimised",
#else
                "with assertions",
#endif
                qPrintable(prefsFolder));
}

} // namespace

int main(int argc, char* argv[])
{
    const bool slowLinkOnly = argc >= 3 && argc <= 4 && QByteArray(argv[1]) == "--slow-link";
    if (!slowLinkOnly && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench_actions SAMPLE_CONNECTION_INI LARGE_CONNECTION_INI ITERATIONS [SLOW_LINK_RUNS]\n"
                             "       bench_actions --slow-link SAMPLE_CONNECTION_INI [SLOW_LINK_RUNS]\n");
        return 2;
    }
    // The window's preferences go to a folder of the run's own, never the user's.
    QTemporaryDir home(QDir::tempPath() + "/tarmelo-bench-actions.XXXXXX");
    if (!home.isValid())
        die("cannot make a temporary folder");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("window")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int slowLinkRuns = argc == (slowLinkOnly ? 4 : 5) ? std::clamp(atoi(argv[argc - 1]), 0, 100) : 10;
    const QString basePrefs = home.filePath("baseline/ORVEK/Tarmelo.ini");
    if (slowLinkOnly) {
        Server sample(QString::fromLocal8Bit(argv[2]));
        const Reports reports = Reports::take(sample);
        sectionSlowLink(sample, basePrefs, std::max(slowLinkRuns, 1));
        reports.restore(sample);
        std::fflush(stdout);
        return 0;
    }
    const int iterations = std::clamp(atoi(argv[3]), 5, 2000);

    Server sample(QString::fromLocal8Bit(argv[1]));
    Server large(QString::fromLocal8Bit(argv[2]));
    const Reports sampleReports = Reports::take(sample), largeReports = Reports::take(large);

    const std::map<QString, QString> sent = sectionCounts(sample, basePrefs);
    sampleReports.restore(sample);
    const Timings small = timeActions(sample, basePrefs, iterations);
    sampleReports.restore(sample);
    sectionOverhead(small);
    const Timings big = timeActions(large, basePrefs, iterations);
    largeReports.restore(large);
    sectionScale(small, big);
    sectionPlans(large, sent);
    if (slowLinkRuns > 0) {
        sectionSlowLink(sample, basePrefs, slowLinkRuns);
        sampleReports.restore(sample);
    }
    sectionMachine(sample, QDir::tempPath());
    std::fflush(stdout);
    return sink == size_t(-1) ? 3 : 0;
}
