#include "bench/picturebench.h"
#include "bench/scanbench.h"

#include <QApplication>
#include <cstring>

// wendora-bench [pictures | scan]: both by default.
int main(int argc, char *argv[])
{
    if (isPicturePeakChild(argc, argv))
        return runPicturePeakChild(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const char *only = argc > 1 ? argv[1] : "";
    QApplication app(argc, argv);
    int failed = 0;
    if (std::strcmp(only, "scan") != 0)
        failed |= runPictureBenchmarks();
    if (std::strcmp(only, "pictures") != 0)
        failed |= runScanBenchmark();
    return failed;
}
