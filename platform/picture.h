#pragma once

#include "platform/memorybudget.h"

#include <QByteArray>
#include <QImage>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>

// How a picture load can be steered; the defaults are a plain load.
struct LoadHooks
{
    // The directory a relative name is found in; the current one by default.
    int directory = AT_FDCWD;
    // Asked with the open file once the extension has been checked: a
    // picture it returns is taken instead of reading the file.
    std::function<std::optional<QImage>(int fd)> opened;
    // Told the open file and its bytes once they are read.
    std::function<void(int fd, const uchar *data, std::size_t size)> read;
    // The memory the load may plan with.
    std::uint64_t (*available)() = MemoryBudget::available;
    // For a load beside the GUI thread: set, it ends the decode early with an
    // error (see Jpeg::decode).
    const std::atomic<bool> *stop = nullptr;
};

// The one picture the program holds: width × height 8-bit RGB pixels, or
// nothing (0 × 0).
class Picture
{
public:
    // Replaces the picture with the named file's. The name is the directory
    // entry's bytes, relative to the current directory. On failure it throws
    // Exception and the picture stays exactly as it was.
    void load(const QByteArray &name, const LoadHooks &hooks = {});
    // What load() makes of the named file, leaving the held picture alone;
    // it holds nothing of its own, so any thread may use it.
    static QImage loadImage(const QByteArray &name, const LoadHooks &hooks = {});
    void clear() { m_image = QImage(); }

    // What load() makes of a JPEG file's content once it is read, for a
    // budget of `available` bytes. Throws Exception like load().
    static QImage fromJpegBytes(const uchar *data, std::size_t size, std::uint64_t available);

    bool isEmpty() const { return m_image.isNull(); }
    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    // Format_RGB888, or a null image when empty.
    const QImage &image() const { return m_image; }

private:
    QImage m_image;
};
