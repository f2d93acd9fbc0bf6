// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdlib>
#include <memory>

// Memory for a file's bytes or a picture's pixels. Fresh pages are costly:
// the first touch of a new 4 KiB page takes 11-17 us, so the 72 MB of a
// 24 MP picture cost 190-300 ms, more than decoding it (about 100 ms); as
// huge pages they cost about 16 ms. So big blocks are aligned and advised to
// get huge pages; smaller ones come from malloc, which hands back recently
// freed memory that is already touched.
class LargeBuffer
{
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t size); // throws std::bad_alloc

    uchar *data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }

    // Hands the memory over to a picture, which frees it with its last copy.
    QImage intoImage(int width, int height, qsizetype bytesPerLine, QImage::Format format);

private:
    struct Free
    {
        void operator()(uchar *data) const { std::free(data); }
    };
    std::unique_ptr<uchar, Free> m_data;
    std::size_t m_size = 0;
};
