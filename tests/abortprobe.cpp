// SPDX-License-Identifier: MIT
// Chooses Abort in the error report of a failing handler; the test checks
// that the process ends with 0 and handles nothing after it.
#include "toolkit/application.h"
#include "toolkit/errorreport.h"
#include "base/exception.h"
#include "toolkit/timer.h"

#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    Application app(argc, argv);
    app.setTitle(QStringLiteral("Wendora"));
    app.initialize();
    app.setAbortCleanup([] { std::printf("cleanup\n"); });
    ErrorReport::setPresenter([](QWidget *, const QString &, const QString &) { return ErrorReport::Answer::Abort; });
    Timer timer;
    QObject::connect(&timer, &Timer::timeout, [] { std::printf("after\n"); });
    QTimer::singleShot(0, [] { throw Exception(QStringLiteral("JPEG error")); });
    QTimer::singleShot(0, [] { std::printf("after\n"); });
    timer.setInterval(1);
    timer.setEnabled(true);
    app.run();
    return 3;
}
