#pragma once

#include <QByteArray>
#include <QTemporaryDir>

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

// Writes photo-like pictures into dir: 24 MP baseline 4:2:0, progressive,
// 4:4:4 and CMYK, and 1 MP baseline, in that order.
bool makeSamples(const QTemporaryDir &dir, std::vector<Sample> &samples);

// Prints load, repaint and peak-memory figures for generated pictures.
// Needs a QApplication. Returns 0 unless something failed to run.
int runPictureBenchmarks();

// The child run that reports a load's peak memory: "--picture-peak [FILE]".
bool isPicturePeakChild(int argc, char **argv);
int runPicturePeakChild(int argc, char **argv);
