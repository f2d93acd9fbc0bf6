#include "bench/startupbench.h"

#include "bench/measure.h"

#include <QProcess>
#include <QString>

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
double millisecondsToFirstPaint(const QString &program)
{
    QProcess child;
    const qint64 start = monotonicNs();
    child.start(program, {});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1;
    const qint64 painted = child.readAllStandardOutput().trimmed().toLongLong();
    return painted > start ? double(painted - start) / 1e6 : -1;
}

} // namespace

int runStartupBenchmark()
{
    const QString program = QStringLiteral(WENDORA_FIRSTPAINT);
    const QString minimal = QStringLiteral(MINIMAL_FIRSTPAINT);
    std::vector<double> ours, theirs;
    for (int run = -1; run < runs; ++run) { // run -1 warms the caches up
        const double a = millisecondsToFirstPaint(program);
        const double b = millisecondsToFirstPaint(minimal);
        if (a < 0 || b < 0) {
            std::printf("Start-up: a child run failed\n");
            return 1;
        }
        if (run >= 0) {
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    const double o = median(ours), m = median(theirs);
    std::printf("Start-up to the first paint (%s, medians of %d runs in turns)\n"
                "  program %.1f ms | minimal Qt window %.1f ms | ratio %.2f (goal <= 1.30)\n",
                qgetenv("QT_QPA_PLATFORM").constData(), runs, o, m, o / m);
    return 0;
}
