#include "bench/picturebench.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (isPicturePeakChild(argc, argv))
        return runPicturePeakChild(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int failed = runPictureBenchmarks();
    return failed;
}
