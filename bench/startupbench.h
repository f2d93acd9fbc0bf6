// SPDX-License-Identifier: MIT
#pragma once

// Prints the time from process start to the first paint of the main window,
// against a minimal Qt program that shows one widget, run in turns on the
// same platform. Returns 0 unless something failed to run.
int runStartupBenchmark();

// On an X server of its own (Xvfb), where the program's start goes from exec
// to its first picture on screen, step by step, for the 24 MP baseline and
// progressive samples; beside a minimal Qt window on the same server and
// the loads alone in this warm process. Returns 0 unless something failed.
int runStartBreakdown();
