#include "platform/picture.h"

#include "platform/exception.h"
#include "platform/jpegdecoder.h"
#include "platform/largebuffer.h"
#include "platform/memorybudget.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The files the viewer opens are JPEG files, told by their name's extension.
bool hasJpegExtension(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return false;
    const QByteArray extension = name.mid(dot + 1).toLower();
    return extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif";
}

constexpr QByteArrayView jpegSignature("\xFF\xD8", 2);

// The picture in a file's content, once read: empty for an empty file.
QImage decodeContent(const uchar *data, std::size_t size, std::uint64_t available,
                     const std::atomic<bool> *stop = nullptr)
{
    if (size == 0)
        return QImage();
    if (QByteArrayView(data, std::min(qsizetype(size), jpegSignature.size())) != jpegSignature)
        throw Exception(QStringLiteral("Wrong image format"));
    return Jpeg::decode(data, size, available, stop);
}

class OpenFile
{
public:
    OpenFile(int directory, const QByteArray &name)
    {
        // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below anyway.
        if (!name.contains('\0'))
            m_fd = ::openat(directory, name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (m_fd >= 0 && fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode))
            m_size = info.st_size;
    }
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    bool isRegularFile() const { return m_size >= 0; }

    // Up to `count` bytes, fewer only at the end of the file; -1 on error.
    qint64 read(uchar *into, std::size_t count) const
    {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::read(m_fd, into + done, count - done);
            if (got == 0)
                break;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            done += std::size_t(got);
        }
        return qint64(done);
    }

    // As the system reports it: files in /proc, for one, say 0 and have more.
    qint64 size() const { return m_size; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    qint64 m_size = -1;
};

Exception cannotOpen(const QByteArray &name)
{
    return Exception(QStringLiteral("Unable to open file \"") + QFile::decodeName(name) + u'"');
}

Exception outOfMemory()
{
    return Exception(QStringLiteral("Out of memory"));
}

// The rest of the file after its first bytes, `head`, which come first in
// `bytes`; returns the length of the whole. The buffer takes the size the
// system reports, and one more read must then find the end of the file;
// where it does not, the buffer grows, within the budget.
std::size_t readToEnd(const OpenFile &file, QByteArrayView head, std::uint64_t available, LargeBuffer &bytes,
                      const QByteArray &name)
{
    std::size_t capacity = std::max(std::size_t(file.size()), std::size_t(head.size()));
    // Overcommitted memory would only fail later, by killing the process.
    if (!MemoryBudget::fits(capacity, available))
        throw outOfMemory();
    bytes = LargeBuffer(capacity);
    std::memcpy(bytes.data(), head.data(), std::size_t(head.size()));
    std::size_t done = std::size_t(head.size());
    for (;;) {
        const qint64 got = file.read(bytes.data() + done, capacity - done);
        if (got < 0)
            throw cannotOpen(name);
        done += std::size_t(got);
        if (done < capacity)
            return done;
        uchar more[4096];
        const qint64 extra = file.read(more, sizeof more);
        if (extra < 0)
            throw cannotOpen(name);
        if (extra == 0)
            return done;
        capacity = std::max<std::size_t>(2 * capacity, 64 * 1024);
        if (!MemoryBudget::fits(capacity, available))
            throw outOfMemory();
        LargeBuffer grown(capacity);
        std::memcpy(grown.data(), bytes.data(), done);
        std::memcpy(grown.data() + done, more, std::size_t(extra));
        done += std::size_t(extra);
        bytes = std::move(grown);
    }
}

} // namespace

void Picture::load(const QByteArray &name, const LoadHooks &hooks)
{
    QImage loaded = loadImage(name, hooks);
    m_image.swap(loaded);
}

QImage Picture::loadImage(const QByteArray &name, const LoadHooks &hooks)
{
    try {
        LargeBuffer bytes;
        std::size_t size = 0;
        std::uint64_t available = 0;
        {
            const OpenFile file(hooks.directory, name);
            if (!file.isRegularFile())
                throw cannotOpen(name);
            if (!hasJpegExtension(name))
                throw Exception(QStringLiteral("Unknown picture extension"));
            if (hooks.opened) {
                if (std::optional<QImage> ready = hooks.opened(file.fd()))
                    return std::move(*ready);
            }
            // The signature before the rest: a huge file of anything else is
            // refused at once, without reading it.
            uchar head[jpegSignature.size()];
            const qint64 got = file.read(head, sizeof head);
            if (got < 0)
                throw cannotOpen(name);
            if (got > 0) { // an empty file is an empty picture
                if (QByteArrayView(head, got) != jpegSignature)
                    throw Exception(QStringLiteral("Wrong image format"));
                available = hooks.available();
                size = readToEnd(file, QByteArrayView(head, got), available, bytes, name);
            }
            if (hooks.read)
                hooks.read(file.fd(), bytes.data(), size);
        }
        return decodeContent(bytes.data(), size, available, hooks.stop);
    } catch (const std::bad_alloc &) {
        throw outOfMemory();
    }
}

QImage Picture::fromJpegBytes(const uchar *data, std::size_t size, std::uint64_t available)
{
    try {
        return decodeContent(data, size, available);
    } catch (const std::bad_alloc &) {
        throw outOfMemory();
    }
}
