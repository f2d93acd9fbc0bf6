#pragma once

#include <QImage>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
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

    // Bytes a decode allocates: the RGB pixels, a CMYK row, and libjpeg's
    // whole-image coefficient buffer when the file has several scans.
    std::uint64_t memoryNeed(bool multiScan) const;
};

// The SOFn code of the first frame header before the first scan, or 0. It
// comes from our own walk over the markers, as libjpeg does not tell it: what
// is accepted must not depend on the kinds the installed libjpeg decodes.
int frameMarker(const uchar *data, std::size_t size);

// The marker from frameMarker(), the rest as libjpeg reads the header.
std::optional<Frame> readFrame(const uchar *data, std::size_t size);

// RGB888 rows aligned like QImage's own.
qsizetype bytesPerLine(int width);

// Pixels of CMYK as libjpeg delivers Adobe files, inverted (255 is no ink),
// into RGB: what c, m and y share, up to 255 - k, is taken off each.
void cmykToRgb(const uchar *cmyk, uchar *rgb, std::size_t pixels);

// `available` is MemoryBudget::available() from before the file was read.
// Throws Exception "JPEG error" or "Out of memory". A decode given a stop
// flag runs beside the GUI thread: it ends with "JPEG error" within a row of
// blocks once the flag is set, and faults its pages in without a helper.
QImage decode(const uchar *data, std::size_t size, std::uint64_t available, const std::atomic<bool> *stop = nullptr);

} // namespace Jpeg
