// SPDX-License-Identifier: MIT
// Loading a picture file: open, check, read in chunks, decode and draw it for its placement.
#include "jpeg/picture.h"

#include "base/exception.h"
#include "jpeg/jpegdecoder.h"
#include "jpeg/memorybudget.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <new>
#include <numeric>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Reads of a file that goes on changing while it is read, the first included.
constexpr int mostReads = 3;

class OpenFile
{
public:
    OpenFile(int directory, const QByteArray &name)
    {
        // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below anyway.
        if (!name.contains('\0'))
            m_fd = ::openat(directory, name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        m_regular = m_fd >= 0 && fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode);
    }
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    bool isRegularFile() const { return m_regular; }

    // What one read gives, up to `count` bytes: 0 at the end, -1 on error.
    qint64 read(uchar *into, std::size_t count) const
    {
        for (;;) {
            const ssize_t got = ::read(m_fd, into, count);
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

    // Back to the start, for the next read.
    bool rewind() const { return ::lseek(m_fd, 0, SEEK_SET) == 0; }

    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_regular = false;
};

Exception cannotOpen(const QByteArray &name)
{
    return Exception(QStringLiteral("Unable to open file \"") + QFile::decodeName(name) + u'"');
}

// The open file read again at any offset, for the decoders of a split.
class FileAccess : public Jpeg::RandomAccess
{
public:
    explicit FileAccess(const OpenFile &file) : m_fd(file.fd()) {}

    std::size_t read(std::uint64_t offset, uchar *into, std::size_t size) const override
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(m_fd, into + done, size - done, off_t(offset + done));
            if (got == 0)
                break;
            if (got < 0 && errno != EINTR)
                throw Exception(QStringLiteral("JPEG error")); // the load's own read meets it too
            if (got > 0)
                done += std::size_t(got);
        }
        return done;
    }

    std::uint64_t size() const override
    {
        struct stat info;
        return ::fstat(m_fd, &info) == 0 && info.st_size > 0 ? std::uint64_t(info.st_size) : 0;
    }

private:
    const int m_fd;
};

Exception outOfMemory()
{
    return Exception(QStringLiteral("Out of memory"));
}

// The open file from its first bytes to its end, a read at a time: small
// reads, so that a slow medium hands over what it has and a stop is seen
// between two of them.
class FileInput : public Jpeg::Input
{
public:
    FileInput(const OpenFile &file, QByteArrayView first, std::uint64_t available, const LoadHooks &hooks,
              const QByteArray &name)
        : m_file(file), m_firstPiece(first), m_available(available), m_hooks(hooks), m_name(name),
          m_read(std::uint64_t(first.size()))
    {
    }

    std::span<const uchar> next() override
    {
        std::span<const uchar> piece;
        if (!m_firstPiece.isEmpty()) {
            piece = {reinterpret_cast<const uchar *>(m_firstPiece.data()), std::size_t(m_firstPiece.size())};
            m_firstPiece = {};
        } else if (!m_ended) {
            if (m_hooks.stop && m_hooks.stop->load(std::memory_order_relaxed))
                throw Exception(QStringLiteral("JPEG error"));
            const qint64 got = m_file.read(m_chunk.data(), m_chunk.size());
            if (got < 0)
                throw cannotOpen(m_name);
            m_ended = got == 0;
            m_read += std::uint64_t(got);
            // As if the file were read whole into memory, beside what the
            // picture needs once that is known: what was read counts, not
            // what the system says the size is, so the same bytes get the
            // same answer however they are served.
            if (!MemoryBudget::fits(m_read + m_need, m_available))
                throw outOfMemory();
            piece = {m_chunk.data(), std::size_t(got)};
        }
        if (!piece.empty() && m_hooks.read)
            m_hooks.read(piece.data(), piece.size());
        return piece;
    }

    std::uint64_t size() const override { return m_read; }
    void needs(std::uint64_t bytes) override { m_need = bytes; }

    // What the decoder left: a read error there fails the load as well.
    void readToEnd()
    {
        while (!next().empty()) {
        }
    }

private:
    const OpenFile &m_file;
    QByteArrayView m_firstPiece;
    const std::uint64_t m_available;
    const LoadHooks &m_hooks;
    const QByteArray &m_name;
    std::uint64_t m_read;
    std::uint64_t m_need = 0;
    bool m_ended = false;
    std::vector<uchar> m_chunk = std::vector<uchar>(64 * 1024);
};

// A strip of pixels numbered along one axis: each one's number in its RGB.
QImage numberedStrip(QSize size, bool byColumn)
{
    QImage strip(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = strip.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int number = byColumn ? x : y;
            line[3 * x] = uchar(number >> 16);
            line[3 * x + 1] = uchar(number >> 8);
            line[3 * x + 2] = uchar(number);
        }
    }
    return strip;
}

// Which picture column (or row) each visible column (or row) of the target
// shows, as QPainter's unsmoothed scaling picks it (nothing where that is
// not a plain map): found by having it draw,
// with the same scale, a strip of numbered pixels just deep enough to reach
// the first drawn row (or column). Its arithmetic, fixed or floating point,
// depends on both scale factors, so no formula of our own is used.
std::vector<int> picked(QSize picture, const QRect &target, QSize visible, bool columns)
{
    const double sx = double(target.width()) / picture.width();
    const double sy = double(target.height()) / picture.height();
    QSize strip = picture;
    if (columns)
        strip.setHeight(std::min(picture.height(), int(std::ceil(0.5 / sy)) + 2));
    else
        strip.setWidth(std::min(picture.width(), int(std::ceil(0.5 / sx)) + 2));
    const int count = columns ? visible.width() : visible.height();
    QImage line(columns ? QSize(count, 1) : QSize(1, count), QImage::Format_RGB32);
    if (line.isNull())
        throw std::bad_alloc();
    line.fill(0xFFFFFFFF); // no number: a pixel Qt left alone
    {
        const QImage numbered = numberedStrip(strip, columns);
        QPainter painter(&line);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // Qt's raster engine hands a draw of more than 95 rows to its thread
        // pool, which for a strip this thin costs several times the drawing;
        // in bands it stays on this thread. A clip moves no pixel's source.
        constexpr int band = 64;
        for (int first = 0; first < line.height(); first += band) {
            painter.resetTransform();
            painter.setClipRect(QRect(0, first, line.width(), band));
            painter.scale(sx, sy);
            painter.drawImage(QPointF(0, 0), numbered);
        }
    }
    // Every number a pixel of the picture, never going back: otherwise
    // nothing, and the picture is drawn from the whole.
    const int size = columns ? picture.width() : picture.height();
    std::vector<int> numbers(static_cast<std::size_t>(count));
    const auto *pixels = reinterpret_cast<const QRgb *>(line.constBits());
    for (int i = 0; i < count; ++i) {
        const int number = int(pixels[i] & 0xFFFFFF);
        if (number >= size || (i > 0 && number < numbers[std::size_t(i) - 1]))
            return {};
        numbers[std::size_t(i)] = number;
    }
    return numbers;
}

// Past this QPainter's scaling leaves fixed point for some rows only, so a
// picture that large is drawn from its whole pixels.
constexpr int largestSampled = 32767;

// How a picture of this size is drawn for the placement straight from its
// rows; nothing where it is drawn from the whole picture, as an enlarged
// one is: that one is small.
std::optional<Jpeg::Sampling> samplingFor(QSize picture, const Placement &placement)
{
    const QRect target = placement.target(picture);
    const QSize visible = (target & QRect(QPoint(0, 0), placement.box)).size();
    if (target.width() > picture.width() || target.height() > picture.height())
        return std::nullopt;
    Jpeg::Sampling sampling;
    if (visible.isEmpty())
        return sampling;
    if (target.size() == picture) {
        sampling.columns.resize(std::size_t(visible.width()));
        sampling.rows.resize(std::size_t(visible.height()));
        std::iota(sampling.columns.begin(), sampling.columns.end(), 0);
        std::iota(sampling.rows.begin(), sampling.rows.end(), 0);
        return sampling;
    }
    if (std::max(picture.width(), picture.height()) > largestSampled)
        return std::nullopt;
    sampling.columns = picked(picture, target, visible, true);
    sampling.rows = picked(picture, target, visible, false);
    if (sampling.columns.empty() || sampling.rows.empty())
        return std::nullopt;
    return sampling;
}

// What uses the painter, as the hooks run it.
void withPainter(const LoadHooks &hooks, const std::function<void()> &draw)
{
    if (hooks.drawing)
        hooks.drawing(draw);
    else
        draw();
}

// One read of the open file, from its start to its end: its picture, or
// the error a load reports. An empty file is an empty picture.
Jpeg::Decoded readFile(const OpenFile &file, const QByteArray &name, const Placement &placement,
                       const LoadHooks &hooks)
{
    // The signature before the rest: a huge file of anything else is
    // refused at once, without reading it.
    uchar head[jpegSignature.size()];
    qint64 got = 0;
    for (qint64 more = 1; more > 0 && got < qint64(sizeof head); got += more) {
        more = file.read(head + got, sizeof head - std::size_t(got));
        if (more < 0)
            throw cannotOpen(name);
    }
    if (got == 0)
        return {QSize(0, 0), {}, {}};
    if (QByteArrayView(head, got) != jpegSignature)
        throw Exception(QStringLiteral("Wrong image format"));
    const std::uint64_t available = hooks.available();
    FileInput input(file, QByteArrayView(head, got), available, hooks, name);
    const FileAccess access(file);
    Jpeg::Decoded decoded;
    try {
        const auto plan = [&](QSize size) {
            std::optional<Jpeg::Sampling> sampling;
            withPainter(hooks, [&] { sampling = samplingFor(size, placement); });
            return sampling;
        };
        decoded = Jpeg::decode(input, available, plan,
                               hooks.stop, {&access, hooks.bands}, hooks.beforeStoppedFree);
    } catch (...) {
        // The file is read to its end, also past a broken picture: its
        // read errors come first, as they did when files were read whole.
        if (!hooks.stop || !hooks.stop->load())
            input.readToEnd();
        throw;
    }
    input.readToEnd();
    return decoded;
}

} // namespace

QRect Placement::fitRect(QSize picture, QSize box)
{
    const int pw = picture.width(), ph = picture.height();
    const int bw = box.width(), bh = box.height();
    if (pw <= 0 || ph <= 0 || bw <= 0 || bh <= 0)
        return {};
    int w = bw;
    int h = int(qint64(ph) * bw / pw);
    if (h > bh) {
        h = bh;
        w = int(qint64(pw) * bh / ph);
    }
    // A very thin picture stays visible as a line instead of vanishing.
    return QRect(0, 0, std::max(w, 1), std::max(h, 1));
}

QRect Placement::target(QSize picture) const
{
    if (picture.isEmpty())
        return {};
    if (stretch && proportional)
        return fitRect(picture, box);
    if (stretch)
        return QRect(QPoint(0, 0), box);
    return QRect(QPoint(0, 0), picture);
}

Picture Picture::load(const QByteArray &name, const Placement &placement, const LoadHooks &hooks)
{
    try {
        const OpenFile file(hooks.directory, name);
        if (!file.isRegularFile())
            throw cannotOpen(name);
        if (!hasJpegExtension(name))
            throw Exception(QStringLiteral("Unknown picture extension"));
        if (hooks.insteadOfReading) {
            if (std::optional<Picture> ready = hooks.insteadOfReading(file.fd()))
                return std::move(*ready);
        }
        // A file rewritten in place while it is read would give the top of
        // one version and the rest of another: it is read again. One that
        // goes on changing shows what its third read gave; a stopped load
        // reads nothing more.
        for (int reads = 1;; ++reads) {
            const FileStamp before = FileStamp::of(file.fd());
            std::optional<Jpeg::Decoded> decoded;
            std::exception_ptr failure;
            try {
                decoded = readFile(file, name, placement, hooks);
            } catch (...) {
                failure = std::current_exception();
            }
            const FileStamp after = FileStamp::of(file.fd());
            const bool steady = before == after;
            const bool last = steady || !before.valid() || !after.valid() || reads == mostReads
                              || (hooks.stop && hooks.stop->load()) || !file.rewind();
            if (!last) {
                if (hooks.readAgain)
                    hooks.readAgain();
                continue;
            }
            if (failure)
                std::rethrow_exception(failure);
            Picture picture;
            withPainter(hooks, [&] { picture = Picture(std::move(*decoded), placement); });
            if (hooks.ended)
                hooks.ended(steady ? before : FileStamp{});
            return picture;
        }
    } catch (const std::bad_alloc &) {
        throw outOfMemory();
    }
}

Picture::Picture(Jpeg::Decoded &&decoded, const Placement &placement)
    : m_size(decoded.size), m_placement(placement), m_target(placement.target(decoded.size))
{
    if (!decoded.whole.isNull()) {
        const QRect visible = m_target & QRect(QPoint(0, 0), placement.box);
        if (!visible.isEmpty())
            m_drawn = draw(decoded.whole, m_target, visible.size());
    } else if (!decoded.sampled.size().isEmpty()) {
        m_drawn = std::move(decoded.sampled);
    }
}

Picture Picture::drawJpegBytes(const uchar *data, std::size_t size, std::uint64_t available, const Placement &placement,
                               int bands)
{
    try {
        Jpeg::MemoryInput input(data, size);
        const Jpeg::MemoryAccess access(data, size);
        return Picture(Jpeg::decode(
                           input, available, [&](QSize picture) { return samplingFor(picture, placement); }, nullptr,
                           {&access, bands, 0}),
                       placement);
    } catch (const std::bad_alloc &) {
        throw outOfMemory();
    }
}

QImage Picture::fromJpegBytes(const uchar *data, std::size_t size, std::uint64_t available)
{
    try {
        if (size == 0)
            return QImage();
        if (QByteArrayView(data, std::min(qsizetype(size), jpegSignature.size())) != jpegSignature)
            throw Exception(QStringLiteral("Wrong image format"));
        Jpeg::MemoryInput input(data, size);
        return Jpeg::decode(input, available).whole;
    } catch (const std::bad_alloc &) {
        throw outOfMemory();
    }
}

QImage Picture::draw(const QImage &picture, const QRect &target, QSize visible)
{
    // Unsmoothed, as a direct draw would do; RGB32 copies straight to the screen.
    QImage image(visible, QImage::Format_RGB32);
    if (image.isNull())
        throw std::bad_alloc();
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(target, picture);
    return image;
}
