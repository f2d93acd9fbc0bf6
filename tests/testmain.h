// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/application.h"

#include <QtTest>

// Runs a test object inside the program's own application object, so that
// errors leaving handlers go to the report as in the program.
template <typename Test>
int runWithApplication(int argc, char *argv[])
{
    Application app(argc, argv);
    app.setTitle(QStringLiteral("Wendora"));
    app.initialize();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

#define WENDORA_TEST_MAIN(Test) \
    int main(int argc, char *argv[]) { return runWithApplication<Test>(argc, argv); }
