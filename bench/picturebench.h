// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

// A generated picture file.
struct Sample
{
    const char *title;
    QByteArray name;
    int width;
    int height;
    bool multiScan;
};

// Photo-like pictures in a temporary folder, made on the first call: 24 MP
// baseline 4:2:0, progressive, 4:4:4 and CMYK, 1 MP baseline, and 24 MP
// baseline 4:2:0 again with restart markers, in that order; the 4:4:4 and
// CMYK ones have restart markers too. Null when they could not be made.
const std::vector<Sample> *benchmarkSamples();

// The RGB pixels of the sample's picture and its file, in bytes: what a load
// held when it kept both.
double pixelsAndFile(const Sample &sample);
// libjpeg's whole-image coefficient buffer for the sample's file, in bytes:
// what a decode of several scans cannot do without. 0 when unreadable.
std::uint64_t coefficientBytes(const Sample &sample);

// Prints load, repaint and peak-memory figures for generated pictures.
// Needs a QApplication. Returns 0 unless something failed to run.
int runPictureBenchmarks();

// Times the refusal of small files whose scans walk a big frame again and
// again, against the load of a real picture of that frame.
int runScanWorkBenchmark();

// The peak memory of loads of files with 600 MB before their frame header.
int runBeforeFrameBenchmark();

// The child run that reports a load's peak memory: "--picture-peak [FILE]".
bool isPicturePeakChild(int argc, char **argv);
int runPicturePeakChild(int argc, char **argv);
