#pragma once

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>

// The one picture the program holds: width × height 8-bit RGB pixels, or
// nothing (0 × 0).
class Picture
{
public:
    // Replaces the picture with the named file's. The name is the directory
    // entry's bytes, relative to the current directory. On failure it throws
    // Exception and the picture stays exactly as it was.
    void load(const QByteArray &name);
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
