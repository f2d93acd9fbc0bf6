// SPDX-License-Identifier: MIT
#pragma once

// Prints the step times with the next picture decoded ahead, the times of a
// step elsewhere while a decode ahead runs, the peak memory of stepping
// through 24 MP photos, and the window's peak memory showing one of them.
// Needs a QApplication. Returns 0 unless something failed to run.
int runAheadBenchmarks();

// The child runs that report the peak memory of stepping through files,
// "--ahead-peak [FILE...]", and of the window, "--window-peak [FOLDER]".
bool isAheadPeakChild(int argc, char **argv);
int runAheadPeakChild(int argc, char **argv);
