// SPDX-License-Identifier: MIT
#include "bench/measure.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values, so 1, 2, 3, 4 gives 3.
    return values.empty() ? 0 : values[values.size() / 2];
}

double millisecondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

qint64 peakKilobytes(const QString &program, const QStringList &arguments)
{
    QProcess child;
    child.start(program, arguments);
    // A program that could not start also ends here, as there is nothing to wait for. The limit is
    // 60 seconds.
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLongLong();
}

void printPeakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   5120 kB" loses its six-character label, then its blanks, and
        // the first word, 5120, is printed.
        if (line.startsWith("VmHWM:"))
            std::printf("%lld\n", line.mid(6).trimmed().split(' ').value(0).toLongLong());
    }
}
