// SPDX-License-Identifier: MIT
#include "bench/startupbench.h"

#include "bench/measure.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <ctime>
#include <iterator>
#include <vector>

namespace {

constexpr int runs = 15;

// The monotonic clock is shared by all processes and is not moved by setting the time of day, so a
// child's stamp can be compared with the parent's. Seconds are widened before the multiplication:
// 5 s and 250000000 ns give 5250000000.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// From just before the process is started until the child says it painted.
double millisecondsToFirstPaint(const QString &program, const QStringList &arguments)
{
    QProcess child;
    // Taken before start(), so creating the process counts too.
    const qint64 start = monotonicNs();
    child.start(program, arguments);
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1;
    // The child's output is read as a stamp of the same clock, so its time to exit is not counted.
    // Text that is no number becomes 0, which is never later than start and so ends as -1 too. A
    // stamp 120000000 ns after start gives 120 ms.
    const qint64 painted = child.readAllStandardOutput().trimmed().toLongLong();
    return painted > start ? double(painted - start) / 1e6 : -1;
}

} // namespace

int runStartupBenchmark()
{
    struct Run
    {
        QString program;
        QStringList arguments;
        std::vector<double> ms;
    };
    // The order matters: the medians below are picked by index.
    Run all[] = {{QStringLiteral(WENDORA_FIRSTPAINT), {}, {}},
                 {QStringLiteral(UNRESTRICTED_FIRSTPAINT), {}, {}},
                 {QStringLiteral(MINIMAL_FIRSTPAINT), {}, {}},
                 {QStringLiteral(MINIMAL_FIRSTPAINT), {QStringLiteral("label")}, {}}};
    constexpr int kinds = int(std::size(all));
    for (int run = -1; run < runs; ++run) { // run -1 warms the caches up
        // Each run starts with another one of them.
        for (int k = 0; k < kinds; ++k) {
            // Moves the starting place on by one each round: the warm-up goes 0, 1, 2, 3, run 0
            // goes 1, 2, 3, 0. No entry keeps the same predecessor-free first place.
            Run &r = all[(run + 1 + k) % kinds];
            const double ms = millisecondsToFirstPaint(r.program, r.arguments);
            // One failed child ends the whole benchmark, so the medians are computed from full
            // sets of 15 values.
            if (ms < 0) {
                std::printf("Start-up: a child run failed\n");
                return 1;
            }
            if (run >= 0)
                r.ms.push_back(ms);
        }
    }
    const double o = median(all[0].ms), u = median(all[1].ms), m = median(all[2].ms), l = median(all[3].ms);
    std::printf("Start-up to the first paint (%s, medians of %d runs in turns)\n"
                "  program %.1f ms | minimal Qt window, one plain widget %.1f ms | ratio %.2f (goal <= 1.30)\n"
                "  minimal Qt window with one line of text (Qt reads the fonts) %.1f ms | ratio %.2f\n"
                "  the program without its restriction %.1f ms | ratio %.3f (goal <= 1.03)\n",
                qgetenv("QT_QPA_PLATFORM").constData(), runs, o, m, o / m, l, o / l, u, o / u);
    return 0;
}
