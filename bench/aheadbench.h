#pragma once

// Prints the step times with the next picture decoded ahead, the times of a
// step elsewhere while a decode ahead runs, and the peak memory of stepping
// through 24 MP photos. Needs a QApplication. Returns 0 unless something
// failed to run.
int runAheadBenchmarks();

// The child run that reports the peak memory of stepping through files:
// "--ahead-peak [FILE...]".
bool isAheadPeakChild(int argc, char **argv);
int runAheadPeakChild(int argc, char **argv);
