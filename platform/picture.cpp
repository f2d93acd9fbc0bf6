#include "platform/picture.h"

#include "platform/exception.h"
#include "platform/jpegdecoder.h"
#include "platform/largebuffer.h"
#include "platform/memorybudget.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct PictureKind
{
    const char *extensions; // lower case, separated by ';'
    QByteArrayView signature;
    QImage (*decode)(const uchar *data, std::size_t size, std::uint64_t available);
};

const PictureKind pictureKinds[] = {
    {"jpeg;jpg;jpe;jfif", QByteArrayView("\xFF\xD8", 2), Jpeg::decode},
};

// The picture in a file's content, once read: empty for an empty file.
QImage decodeContent(const PictureKind &kind, const uchar *data, std::size_t size, std::uint64_t available)
{
    if (size == 0)
        return QImage();
    if (QByteArrayView(data, std::min(qsizetype(size), kind.signature.size())) != kind.signature)
        throw Exception(QStringLiteral("Wrong image format"));
    return kind.decode(data, size, available);
}

const PictureKind *kindFor(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return nullptr;
    const QByteArray extension = name.mid(dot + 1).toLower();
    for (const PictureKind &kind : pictureKinds) {
        if (QByteArray(kind.extensions).split(';').contains(extension))
            return &kind;
    }
    return nullptr;
}

class OpenFile
{
public:
    explicit OpenFile(const QByteArray &name)
    {
        // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below anyway.
        if (!name.contains('\0'))
            m_fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

    // A readable regular file.
    bool isOpen() const { return m_size >= 0; }

    // The bytes read, fewer than the size if the file shrank meanwhile; -1 on error.
    qint64 readAll(LargeBuffer &buffer) const
    {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t got = ::read(m_fd, buffer.data() + done, buffer.size() - done);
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

    qint64 size() const { return m_size; }

private:
    int m_fd = -1;
    qint64 m_size = -1;
};

Exception cannotOpen(const QByteArray &name)
{
    return Exception(QStringLiteral("Unable to open file \"") + QFile::decodeName(name) + u'"');
}

} // namespace

void Picture::load(const QByteArray &name)
{
    try {
        LargeBuffer bytes;
        qint64 size = 0;
        const PictureKind *kind = nullptr;
        std::uint64_t available = 0;
        {
            const OpenFile file(name);
            if (!file.isOpen())
                throw cannotOpen(name);
            kind = kindFor(name);
            if (!kind)
                throw Exception(QStringLiteral("Unknown picture extension"));
            // Overcommitted memory would only fail later, by killing the process.
            available = MemoryBudget::available();
            if (!MemoryBudget::fits(std::uint64_t(file.size()), available))
                throw Exception(QStringLiteral("Out of memory"));
            bytes = LargeBuffer(std::size_t(file.size()));
            size = file.readAll(bytes);
            if (size < 0)
                throw cannotOpen(name);
        }
        QImage decoded = decodeContent(*kind, bytes.data(), std::size_t(size), available);
        m_image.swap(decoded);
    } catch (const std::bad_alloc &) {
        throw Exception(QStringLiteral("Out of memory"));
    }
}

QImage Picture::fromJpegBytes(const uchar *data, std::size_t size, std::uint64_t available)
{
    try {
        return decodeContent(pictureKinds[0], data, size, available);
    } catch (const std::bad_alloc &) {
        throw Exception(QStringLiteral("Out of memory"));
    }
}
