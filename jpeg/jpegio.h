// SPDX-License-Identifier: MIT
// What a JPEG decoder reads, which of the rows it decodes a drawn copy shows, and over how many threads.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace Jpeg {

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
    std::size_t read(std::uint64_t offset, uchar *into, std::size_t size) const override
    {
        if (offset >= m_data.size())
            return 0;
        const std::size_t count = std::min<std::size_t>(size, m_data.size() - std::size_t(offset));
        std::memcpy(into, m_data.data() + offset, count);
        return count;
    }
    std::uint64_t size() const override { return m_data.size(); }

private:
    std::span<const uchar> m_data;
};

// Which pixels of a picture a drawn copy shows: drawn column x shows picture
// column columns[x], drawn row y picture row rows[y] (never decreasing).
struct Sampling
{
    std::vector<int> columns;
    std::vector<int> rows;
};

// How many threads may decode a sampled picture, each a band of its rows.
struct Split
{
    const RandomAccess *file = nullptr; // none: one thread
    int bands = 1;
    std::uint64_t smallest = 2'000'000; // pixels: a smaller picture stays on one thread
};

} // namespace Jpeg
