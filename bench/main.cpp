// SPDX-License-Identifier: MIT
#include "bench/aheadbench.h"
#include "bench/answerbench.h"
#include "bench/picturebench.h"
#include "bench/scanbench.h"
#include "bench/startupbench.h"

#include <QApplication>
#include <cstring>

// wendora-bench [pictures | scanwork | beforeframe | ahead | answers | scan | startup | startparts]: all by default.
int main(int argc, char *argv[])
{
    // Child runs are recognised first, because their first argument is not the name of a part.
    if (isPicturePeakChild(argc, argv))
        return runPicturePeakChild(argc, argv);
    // Has to happen before QApplication is constructed, which picks the platform plugin. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (isAheadPeakChild(argc, argv))
        return runAheadPeakChild(argc, argv);
    const char *only = argc > 1 ? argv[1] : "";
    // Names must match exactly, so "scan" does not also run "scanwork". An unknown name runs
    // nothing and returns 0.
    const auto wanted = [only](const char *part) { return !*only || std::strcmp(only, part) == 0; };
    QApplication app(argc, argv);
    int failed = 0;
    if (wanted("pictures"))
        failed |= runPictureBenchmarks();
    if (wanted("scanwork"))
        failed |= runScanWorkBenchmark();
    if (wanted("beforeframe"))
        failed |= runBeforeFrameBenchmark();
    if (wanted("ahead"))
        failed |= runAheadBenchmarks();
    if (wanted("answers"))
        failed |= runAnswerBenchmarks();
    if (wanted("scan"))
        failed |= runScanBenchmark();
    if (wanted("startup"))
        failed |= runStartupBenchmark();
    // Compared directly instead of through wanted, so this part runs only when it is named.
    if (std::strcmp(only, "startparts") == 0)
        failed |= runStartBreakdown();
    return failed;
}
