// SPDX-License-Identifier: MIT
#include "bench/startupbench.h"

#include "bench/measure.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int runs = 15;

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
    const qint64 start = monotonicNs();
    child.start(program, arguments);
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1;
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
    Run runs3[] = {{QStringLiteral(WENDORA_FIRSTPAINT), {}, {}},
                   {QStringLiteral(MINIMAL_FIRSTPAINT), {}, {}},
                   {QStringLiteral(MINIMAL_FIRSTPAINT), {QStringLiteral("label")}, {}}};
    for (int run = -1; run < runs; ++run) { // run -1 warms the caches up
        // Each run starts with another one of the three.
        for (int k = 0; k < 3; ++k) {
            Run &r = runs3[(run + 1 + k) % 3];
            const double ms = millisecondsToFirstPaint(r.program, r.arguments);
            if (ms < 0) {
                std::printf("Start-up: a child run failed\n");
                return 1;
            }
            if (run >= 0)
                r.ms.push_back(ms);
        }
    }
    const double o = median(runs3[0].ms), m = median(runs3[1].ms), l = median(runs3[2].ms);
    std::printf("Start-up to the first paint (%s, medians of %d runs in turns)\n"
                "  program %.1f ms | minimal Qt window, one plain widget %.1f ms | ratio %.2f (goal <= 1.30)\n"
                "  minimal Qt window with one line of text (Qt reads the fonts) %.1f ms | ratio %.2f\n",
                qgetenv("QT_QPA_PLATFORM").constData(), runs, o, m, o / m, l, o / l);
    return 0;
}
