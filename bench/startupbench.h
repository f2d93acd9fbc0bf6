// SPDX-License-Identifier: MIT
#pragma once

// Prints the time from process start to the first paint of the main window,
// against a minimal Qt program that shows one widget, run in turns on the
// same platform. Returns 0 unless something failed to run.
int runStartupBenchmark();
