#pragma once

// Measuring: a call's wall-clock and CPU time, medians of many, and the benchmark's way to fail.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

[[noreturn]] inline void die(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, qPrintable(message));
    std::exit(1);
}

inline qint64 cpuNs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (qint64(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000000000LL +
           (qint64(u.ru_utime.tv_usec) + u.ru_stime.tv_usec) * 1000LL;
}

// One run's wall-clock and CPU time, in nanoseconds.
struct Sample {
    qint64 wall = 0, cpu = 0;
};

template <typename F>
Sample measure(F&& f)
{
    QElapsedTimer t;
    const qint64 c0 = cpuNs();
    t.start();
    f();
    Sample s{t.nsecsElapsed(), 0};
    s.cpu = cpuNs() - c0;
    return s;
}

inline double medianUs(std::vector<qint64> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v[v.size() / 2]) / 1000.0;
}

// The runs of one measure, for its medians.
struct Series {
    std::vector<qint64> wall, cpu;
    void add(const Sample& s)
    {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    double wallUs() const { return medianUs(wall); }
    double cpuUs() const { return medianUs(cpu); }
};

// Lets Qt paint and lay out what the last action left pending, outside the timed part.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}
