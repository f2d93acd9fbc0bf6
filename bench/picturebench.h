#pragma once

// Prints load, repaint and peak-memory figures for generated pictures.
// Needs a QApplication. Returns 0 unless something failed to run.
int runPictureBenchmarks();

// The child run that reports a load's peak memory: "--picture-peak [FILE]".
bool isPicturePeakChild(int argc, char **argv);
int runPicturePeakChild(int argc, char **argv);
