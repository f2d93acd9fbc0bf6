// SPDX-License-Identifier: MIT
// The JPEG decoder: libjpeg fed from a file in chunks, its rows kept whole or sampled into a drawn copy.
#pragma once

#include "jpeg/jpegio.h"

#include <QImage>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Jpeg {

// A file's frame as the decoder judges it.
struct Frame
{
    struct Sampling
    {
        int h = 0;
        int v = 0;
    };

    int marker = 0; // the SOFn code, 0xC0 for SOF0
    int precision = 0;
    int width = 0;
    int height = 0;
    std::vector<Sampling> components;

    // Huffman-coded baseline, extended or progressive, 8-bit, gray, colour or CMYK.
    bool supported() const;

    // Bytes a whole decode allocates: the RGB pixels, a CMYK row, and
    // libjpeg's whole-image coefficient buffer when the file has several scans.
    std::uint64_t memoryNeed(bool multiScan) const;
};

// What a decode gives: the picture's size and either its whole pixels
// (RGB888) or the sampled copy (RGB32, null when it shows nothing).
struct Decoded
{
    QSize size;
    QImage whole;
    QImage sampled;
};

// Asked with the picture's size once the header is read: a sampling to draw
// straight from the rows, or nothing for the whole picture.
using Plan = std::function<std::optional<Sampling>(QSize)>;

// The frame of a file in memory: its SOFn code from our own walk over the
// markers (libjpeg does not tell it, and what is accepted must not depend on
// the kinds the installed libjpeg decodes), the rest as libjpeg reads the
// header.
std::optional<Frame> readFrame(const uchar *data, std::size_t size);

// RGB888 rows aligned like QImage's own.
qsizetype bytesPerLine(int width);

// Pixels of CMYK as libjpeg delivers Adobe files, inverted (255 is no ink),
// into RGB: what c, m and y share, up to 255 - k, is taken off each.
void cmykToRgb(const uchar *cmyk, uchar *rgb, std::size_t pixels);

// Decodes the input, which starts with the bytes FF D8. `available` is
// MemoryBudget::available() from before the file was read. What comes
// before the frame header is walked as it is read, never held. Throws Exception
// "JPEG error" or "Out of memory", or what the input throws. Given a stop
// flag, it ends with "JPEG error" within a row of blocks once it is set.
// Given a split, a large sampled picture of one scan is decoded in bands,
// the first on this thread, with exactly the pixels and errors of one
// decoder. Once a stop has ended it, `beforeStoppedFree` is called on this
// thread before libjpeg gives back its memory.
Decoded decode(Input &input, std::uint64_t available, const Plan &plan = {},
               const std::atomic<bool> *stop = nullptr, const Split &split = {},
               const std::function<void()> &beforeStoppedFree = {});

} // namespace Jpeg
