// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// JPEG files the tests and the benchmark make for themselves with libjpeg.
namespace JpegFixtures {

// libjpeg's errors end in a longjmp to `jump`; its warnings say nothing.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    long discarded = 0; // stray bytes libjpeg stepped over to a marker

    // Sets this up and returns it, for cinfo.err.
    jpeg_error_mgr *use();
};

struct Options
{
    J_COLOR_SPACE input = JCS_RGB; // the samples: JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    J_COLOR_SPACE stored = JCS_UNKNOWN; // in the file; JCS_UNKNOWN keeps libjpeg's choice
    int quality = 90;
    int hSampling = 0; // of the first component, 0 keeps libjpeg's choice (2 × 2 for YCbCr)
    int vSampling = 0;
    bool progressive = false;
    bool nonInterleaved = false; // sequential, one scan per component
    bool arithmetic = false;
    QList<jpeg_scan_info> scans{}; // a script of the encoder's own; empty keeps libjpeg's
    QList<int> sampling{}; // h * 16 + v of every component; empty keeps the above
    int restartInterval = 0; // in MCUs, 0 for none
    bool optimize = false; // Huffman tables of the file's own
};

// width × height pixels of the input's components, row after row, no padding.
QByteArray encode(const QByteArray &samples, int width, int height, const Options &options = {});
// The image as RGB, or one channel of it for JCS_GRAYSCALE input, or its
// RGB as C, M and Y with K from red and blue for JCS_CMYK input.
QByteArray encode(const QImage &image, const Options &options = {});

// libjpeg's own decode with the program's parameters (islow, fancy
// upsampling, no block smoothing), rows packed; empty when libjpeg stops
// before the last row (an error after it loses nothing).
QByteArray decode(const QByteArray &jpeg, J_COLOR_SPACE output, int *width = nullptr, int *height = nullptr);

// What the blocks that all scans walk together may add up to: at most
// `passes` walks over every block of the picture, and at most `cheapPasses`
// of them plus `blocksPerByte` for each entropy-coded byte read before the
// scan (stuffed FFs once, fill bytes, restart markers and the stray bytes
// libjpeg steps over not); a pass counts at least 2^14 blocks. Zero passes
// set no bound.
struct ScanBound
{
    int passes = 0;
    int cheapPasses = 0;
    int blocksPerByte = 0;
};

// The pixels the program must show for the file, as RGB rows packed: that
// decode, with gray repeated into red, green and blue and CMYK turned into RGB
// by the program's rule. Empty when libjpeg stops early, or when its scans
// walk more blocks than the bound allows (then *tooMuchWork is set).
QByteArray shownPixels(const QByteArray &jpeg, ScanBound bound = {}, bool *tooMuchWork = nullptr);

// What libjpeg's jpeg_read_header makes of a file.
struct Header
{
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    bool arithmetic = false;
};
Header readHeader(const QByteArray &jpeg);

// The same file with its first frame header rewritten.
QByteArray withFrame(QByteArray jpeg, int marker, int precision, int width, int height);

// The file with all its scans, from the first SOS to the EOI, written `times` over.
QByteArray repeatScans(const QByteArray &jpeg, int times);

// A progressive gray file over a width × height frame whose scans hold
// nothing but end-of-band runs of the longest kind (32767 blocks each), each
// scan `runs` of them: the scans walk every block without a warning when
// the runs cover them all.
QByteArray endOfBandScans(int width, int height, int scans, int runs);

// A baseline gray file over a width × height frame whose blocks hold a DC
// difference of +32767 each for the first `climb` blocks, then -32767 and
// +32767 in turn, and no AC coefficient: past 65538 blocks of climbing the
// DC value no longer fits an int.
QByteArray dcClimb(int width, int height, int climb);

// Bytes of rows of an RGB888 image, without the padding QImage adds.
QByteArray packedRgb(const QImage &image);

// Flat 8 × 8 blocks of varied colours, RGB888.
QImage blocks(int width, int height);
// Every byte its own, RGB888: a wrong row or column shows, and it compresses badly.
QImage noise(int width, int height, quint32 seed = 1);

bool writeFile(const QByteArray &name, const QByteArray &bytes);

} // namespace JpegFixtures
