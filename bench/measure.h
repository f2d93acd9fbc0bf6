// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// What the benchmarks share: timing, medians and the peak memory of a child run.

double median(std::vector<double> values);
double millisecondsOf(const std::function<void()> &work);

// Runs the program with the arguments; the peak resident memory it prints
// (see printPeakKilobytes), or -1 when it failed.
qint64 peakKilobytes(const QString &program, const QStringList &arguments);
// Prints this process's peak resident memory in KiB, for the parent.
void printPeakKilobytes();
