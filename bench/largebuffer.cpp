// SPDX-License-Identifier: MIT
// Memory for the yardstick decode: 2 MiB-aligned and advised to get huge pages, as the program once used.
#include "largebuffer.h"

#include <sys/mman.h>

#include <new>

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
// glibc's largest mmap threshold: anything bigger is always fresh memory.
constexpr std::size_t hugeFrom = std::size_t(32) << 20;

void freeBuffer(void *data)
{
    std::free(data);
}

} // namespace

LargeBuffer::LargeBuffer(std::size_t size) : m_size(size)
{
    void *data = nullptr;
    if (size >= hugeFrom) {
        const std::size_t rounded = (size + hugePage - 1) / hugePage * hugePage;
        if (rounded < size || posix_memalign(&data, hugePage, rounded) != 0)
            throw std::bad_alloc();
        // Only a hint: without transparent huge pages the memory works the same.
        madvise(data, rounded, MADV_HUGEPAGE);
    } else {
        data = std::malloc(size ? size : 1);
        if (!data)
            throw std::bad_alloc();
    }
    m_data.reset(static_cast<uchar *>(data));
}

QImage LargeBuffer::intoImage(int width, int height, qsizetype bytesPerLine, QImage::Format format)
{
    QImage image(m_data.get(), width, height, bytesPerLine, format, freeBuffer, m_data.get());
    if (image.isNull())
        throw std::bad_alloc();
    m_data.release();
    m_size = 0;
    return image;
}
