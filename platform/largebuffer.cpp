#include "platform/largebuffer.h"

#include <sys/mman.h>

#include <new>
#include <system_error>
#include <thread>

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
        m_fresh = true;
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

struct Prefault::Helper
{
    std::jthread thread;
};

Prefault::Prefault(const LargeBuffer &buffer)
{
    if (!buffer.isFresh())
        return;
    uchar *data = buffer.data();
    const std::size_t size = buffer.size();
    try {
        // Fails harmlessly on kernels before 5.14: the pages then fault as they are written.
        m_helper = std::make_unique<Helper>(Helper{std::jthread([data, size] { madvise(data, size, MADV_POPULATE_WRITE); })});
    } catch (const std::system_error &) {
        // No thread: the pages fault as they are written.
    }
}

Prefault::~Prefault() = default;
