// Start-up time and peak memory of the program against a bare Qt Widgets window that opens one
// libpq connection: each side runs as a child process many times, alternating; medians and
// their ratio.
//   bench_startup SETTINGS.ini [RUNS]      the parent: prints a markdown table
//   bench_startup tarmelo SETTINGS.ini     the program's start-up; a line once its window shows
//   bench_startup bare SETTINGS.ini        a shown QWidget and one TLS connection; likewise
// The time runs from fork() to the line; the memory is the child's ru_maxrss from wait4().
#include "data/dtmVnos.h"
#include "platform/db/connectionsettings.h"
#include "platform/db/error.h"
#include "platform/widgets/errorbox.h"
#include "platform/widgets/logindialog.h"
#include "shell/startup.h"
#include "ui/frmVnos.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <libpq-fe.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The whole budget of one child, counted from just before fork(). runChild() gives poll() only
// what is left of it, so output arriving in pieces cannot stretch the wait: 29,000 ms in, the next
// poll() waits 1,000 ms at most.
constexpr int childTimeoutMs = 30000;

// isVisible() is already true right after show(), while isExposed() waits for the windowing system
// to put the window on screen. The null checks let a caller ask before the form or its native
// window exists.
bool exposed(const QWidget* w)
{
    return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

// Says so on stdout once ready() holds, checking between event-loop turns, then quits.
int reportWhen(QApplication& app, const std::function<bool()>& ready)
{
    QTimer poll;
    // One millisecond is also about the resolution of the result: both sides are polled alike, so
    // the delay falls on both.
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ready())
            return;
        // Stopped before quitting, so that no further tick can print a second line.
        poll.stop();
        std::fputs("shown\n", stdout);
        // In a child stdout is a pipe and therefore fully buffered. Without the flush the line
        // would leave only at exit, and the parent would time the teardown as well.
        std::fflush(stdout);
        app.quit();
    });
    poll.start();
    return app.exec();
}

// Returns 0 even if the event loop ended before the line was printed. The parent catches that case
// by reading end of file instead of "shown".
int runTarmeloChild(int argc, char* argv[], const QString& settingsPath)
{
    QApplication app(argc, argv);
    // As shell/main.cpp does, with the settings file given instead of the one beside the program.
    widgets::MessageBoxReporter reporter(QStringLiteral("Tarmelo"));
    Tarmelo tarmelo({settingsPath, &reporter, &widgets::LoginDialog::ask});
    tarmelo.start();
    // Ready means the form is on screen and the calendar query holds at least one record, so the
    // settings must lead to a database with calendar rows; with none, the child runs into the
    // parent's timeout. Both pointers are fetched anew at each tick because they may still be
    // null.
    reportWhen(app, [&] {
        const TdmVnos* dm = tarmelo.dmVnos();
        return exposed(tarmelo.fmVnos()) && dm && dm->qryKoledar.isOpen() && dm->qryKoledar.recordCount() > 0;
    });
    // This comes after the line and so is not in the time, but it is in the peak memory, which the
    // parent reads once the child has ended.
    tarmelo.shutdown();
    return 0;
}

int runBareChild(int argc, char* argv[], const QString& settingsPath)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 600);
    window.show();

    db::ConnectionSettings s;
    try {
        s = db::ConnectionSettings::load(settingsPath);
    } catch (const db::Error& e) {
        std::fprintf(stderr, "bench_startup: %s\n", qPrintable(e.message()));
        return 1;
    }
    // Named variables, because the values array below only points into them and they must live
    // until PQconnectdbParams() returns.
    const QByteArray host = s.host.toUtf8(), port = QByteArray::number(s.port), database = s.database.toUtf8(),
                     user = s.user.toUtf8(), passfile = QFile::encodeName(s.passwordFile),
                     ca = QFile::encodeName(s.caCertificate);
    // The two arrays run in parallel, index by index, and each ends with a null pointer, which is
    // how libpq finds their end. A new option needs an entry at the same place in both.
    const char* keys[] = {"host", "port", "dbname", "user", "passfile", "sslmode", "sslrootcert", nullptr};
    const char* values[] = {host.constData(), port.constData(), database.constData(), user.constData(),
                            passfile.constData(), "verify-full", ca.constData(), nullptr};
    // Blocks until the connection is made or refused. The event loop starts only afterwards, so
    // the line covers both the connection and the exposed window. The final 0 has dbname taken as
    // a plain name, never as a connection string.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "bench_startup: %s", PQerrorMessage(conn));
        // libpq wants PQfinish() after a failed connection too, since the PGconn object exists
        // either way.
        PQfinish(conn);
        return 1;
    }
    reportWhen(app, [&] { return exposed(&window); });
    PQfinish(conn);
    return 0;
}

// The memory is in KiB because Linux gives ru_maxrss in that unit; runParent() turns it into MiB.
struct Sample {
    double ms = 0;
    long maxRssKiB = 0;
};

// A fresh home and per-user folders, so that no preferences carry over from one run to the next.
std::string makeHome()
{
    // A writable array, since mkdtemp() puts the real name in place of the X's.
    char pattern[] = "/tmp/tarmelo-bench-home.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Runs one child from fork() to its end and fills out. On false the sample must not be used: ms
// may be unset, or belong to a child that failed later.
bool runChild(const char* self, const char* mode, const char* settings, Sample& out)
{
    const std::string home = makeHome();
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    // Taken after the home folder and the pipe are made, so that only fork(), exec and the child's
    // own start are timed.
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string config = home + "/.config", data = home + "/.local/share", cache = home + "/.cache",
                          runtime = home + "/runtime";
        // The runtime folder has to exist and belong to the user alone, hence 0700. The other
        // folders are only named here.
        mkdir(runtime.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        execl(self, self, mode, settings, static_cast<char*>(nullptr));
        // Reached only if execl() failed. _exit() skips the exit handlers and stdio buffers copied
        // from the parent, and the closing pipe ends the parent's wait at once.
        _exit(127);
    }
    // The parent must drop its own write end, or it would never see end of file when a child dies
    // without printing.
    close(fds[1]);

    bool ready = false;
    std::string got;
    for (;;) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, int(std::max<long long>(0, childTimeoutMs - waited.count()))) <= 0)
            break;
        char buf[64];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
        // The line may come in several reads, so they are gathered until a newline. The clock is
        // read before the text is judged, and the first line has to be exactly "shown": any other
        // output ahead of it makes the run fail.
        if (got.find('\n') != std::string::npos) {
            out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            ready = got.rfind("shown\n", 0) == 0;
            break;
        }
    }
    // Without this, wait4() would block for as long as a hung child keeps running.
    if (!ready)
        kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    // Gives the usage of this one child; RUSAGE_CHILDREN would give the largest of all children so
    // far.
    wait4(pid, &status, 0, &usage);
    // Closed only once the child has ended, so that late output does not meet a broken pipe.
    close(fds[0]);
    out.maxRssKiB = usage.ru_maxrss;
    QDir(QString::fromStdString(home)).removeRecursively();
    // A child that showed its window but then crashed or returned an error while closing is
    // rejected too.
    if (!ready || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_startup: the %s child failed (status %d)\n", mode, status);
        return false;
    }
    return true;
}

// Sorts its own copy, so the caller's order stays. An even count averages the middle two: 1, 2, 4,
// 9 gives 3. The vector must not be empty, which main() ensures by asking for at least three runs.
template <typename T> T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int runParent(const char* self, const char* settings, int runs)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::vector<double> tMs, bMs, tRss, bRss;
    constexpr int warmUp = 2;
    // The first two rounds are run but not counted: 20 runs mean 22 rounds and 44 children. A
    // failure in any round ends the benchmark.
    for (int i = 0; i < runs + warmUp; ++i) {
        Sample t, b;
        // Alternating, and each side first in turn, so that neither gets the warmer caches.
        const bool tarmeloFirst = i % 2 == 0;
        if (!runChild(self, tarmeloFirst ? "tarmelo" : "bare", settings, tarmeloFirst ? t : b) ||
            !runChild(self, tarmeloFirst ? "bare" : "tarmelo", settings, tarmeloFirst ? b : t))
            return 1;
        if (i < warmUp)
            continue;
        tMs.push_back(t.ms);
        bMs.push_back(b.ms);
        tRss.push_back(double(t.maxRssKiB) / 1024.0);
        bRss.push_back(double(b.maxRssKiB) / 1024.0);
    }
    const double tm = median(tMs), bm = median(bMs), tr = median(tRss), br = median(bRss);
    const auto [tLo, tHi] = std::minmax_element(tMs.begin(), tMs.end());
    const auto [bLo, bHi] = std::minmax_element(bMs.begin(), bMs.end());
    std::printf("| platform | runs | Tarmelo (ms) | bare window + connection (ms) | ratio (goal ≤ 1.5) "
                "| Tarmelo peak RSS (MiB) | bare peak RSS (MiB) | ratio (goal ≤ 1.3) | time ranges (ms) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
    std::printf("| %s | %d | %.0f | %.0f | %.2f | %.1f | %.1f | %.2f | %.0f–%.0f; %.0f–%.0f |\n",
                platform ? platform : "(default)", runs, tm, bm, tm / bm, tr, br, tr / br, *tLo, *tHi, *bLo, *bHi);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // The child modes are tested first, as their word stands where the parent expects the settings
    // path.
    if (argc >= 3 && std::strcmp(argv[1], "tarmelo") == 0)
        return runTarmeloChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "bare") == 0)
        return runBareChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: bench_startup SETTINGS.ini [RUNS]\n");
        return 2;
    }
    // atoi() gives 0 for text that is no number, which then becomes 3.
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 20;
    // This link leads to the running program whatever the working directory or PATH, and still
    // does so in the forked child before exec.
    return runParent("/proc/self/exe", argv[1], runs);
}
