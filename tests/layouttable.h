// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>

// One table of files for every test of what the decoder draws: each layout
// of sampling libjpeg reads, without restart markers and with them at every
// row of MCUs, between rows, and too far apart to start bands from; smooth,
// noisy at quality 100 and with the file's own Huffman tables; clean, cut,
// changed and with a restart marker gone or out of sequence inside each
// band. The whole decode, the sampled copy, the split over the cores, the
// decode ahead and the fuzzer's seeds all run over these rows: a case one
// path lacks would be a case untested where it matters.
namespace LayoutTable {

struct Case
{
    QByteArray name;
    QByteArray jpeg;
    // libjpeg decodes it without a warning, in one scan of a layout the
    // split models: split in two or three bands, the bands are kept.
    bool keepsBands = false;
};

// Made once, a few hundred small files.
const QList<Case> &cases();

// A file of the given layout (h * 16 + v per component; one is gray, four
// CMYK), noise that shows a wrong row or column. Progressive files whose MCU
// is too large for an interleaved scan get a script of one component a scan.
QByteArray layoutFile(QSize size, const QList<int> &sampling, bool progressive, int restartInterval = 0);

} // namespace LayoutTable
