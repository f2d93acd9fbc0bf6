// SPDX-License-Identifier: MIT
// The JPEG decoder: libjpeg fed from a file in chunks, its rows kept whole or sampled into a drawn copy.
#pragma once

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

// The bytes of a file, handed to libjpeg as it asks for them.
class Input
{
public:
    virtual ~Input() = default;
    // The next bytes, valid until the next call; empty at the end of the
    // file. May throw Exception (a read error, a stop, out of memory).
    virtual std::span<const uchar> next() = 0;
    // What was read so far: the same for the same bytes, whatever the
    // system says the file's size is.
    virtual std::uint64_t size() const = 0;
    // Told, once the header is read, what the picture needs besides the
    // file's bytes: an input that reads on counts it with what it reads.
    virtual void needs(std::uint64_t) {}
};

// The bytes of a file already in memory.
class MemoryInput : public Input
{
public:
    MemoryInput(const uchar *data, std::size_t size) : m_data(data, size) {}
    std::span<const uchar> next() override { return std::exchange(m_data, {}); }
    std::uint64_t size() const override { return m_size; }

private:
    std::span<const uchar> m_data;
    std::uint64_t m_size = m_data.size();
};

// The same bytes read anew from any offset, for decoders on other threads.
class RandomAccess
{
public:
    virtual ~RandomAccess() = default;
    // Up to `size` bytes from `offset`, fewer only at the end of the file.
    // Called from any thread. May throw Exception.
    virtual std::size_t read(std::uint64_t offset, uchar *into, std::size_t size) const = 0;
    // What the system says the file holds: only a guide to where bands start.
    virtual std::uint64_t size() const = 0;
};

// The bytes of a file already in memory, for the same.
class MemoryAccess : public RandomAccess
{
public:
    MemoryAccess(const uchar *data, std::size_t size) : m_data(data, size) {}
    std::size_t read(std::uint64_t offset, uchar *into, std::size_t size) const override;
    std::uint64_t size() const override;

private:
    std::span<const uchar> m_data;
};

// How many threads may decode a sampled picture, each a band of its rows.
struct Split
{
    const RandomAccess *file = nullptr; // none: one thread
    int bands = 1;
    std::uint64_t smallest = 2'000'000; // pixels: a smaller picture stays on one thread
};

// Which pixels of a picture a drawn copy shows: drawn column x shows picture
// column columns[x], drawn row y picture row rows[y] (never decreasing).
struct Sampling
{
    std::vector<int> columns;
    std::vector<int> rows;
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
// decoder. Once a stop has ended it, `stopped` is called on this thread
// before libjpeg gives back its memory.
Decoded decode(Input &input, std::uint64_t available, const Plan &plan = {},
               const std::atomic<bool> *stop = nullptr, const Split &split = {},
               const std::function<void()> &stopped = {});

} // namespace Jpeg
