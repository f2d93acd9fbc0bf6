// SPDX-License-Identifier: MIT
// A picture file loaded into the copy of it that the view draws, and where that copy goes.
#pragma once

#include "base/filestamp.h"
#include "jpeg/memorybudget.h"

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>

class Picture;
namespace Jpeg {
struct Decoded;
}

// How a picture is drawn: into a box of this size, scaled as the flags say,
// from the box's top-left corner.
struct Placement
{
    QSize box;
    bool stretch = false;
    bool proportional = false;

    // Where the picture goes; empty when nothing is drawn.
    QRect target(QSize picture) const;
    // Where a stretched, proportional picture goes: at the top-left, as wide
    // or as tall as the box, and at least one pixel thick. Empty when
    // nothing is drawn.
    static QRect fitRect(QSize picture, QSize box);

    friend bool operator==(const Placement &, const Placement &) = default;
};

// How a picture load can be steered; the defaults are a plain load.
struct LoadHooks
{
    // The directory a relative name is found in; the current one by default.
    int directory = AT_FDCWD;
    // Asked with the open file once the extension has been checked: a
    // picture it returns is taken instead of reading the file (a decode
    // ahead whose file still holds what it decoded).
    std::function<std::optional<Picture>(int fd)> insteadOfReading;
    // Told every piece of the file as it is read, from its start to its end.
    std::function<void(const uchar *data, std::size_t size)> read;
    // Told before the file is read again from its start (it changed while it
    // was read): what `read` was told so far is void.
    std::function<void()> readAgain;
    // Told, once the file has been read to its end and its picture made,
    // the file's stamp from before that read where it was the same after it;
    // else, where the file changed on every read, an invalid one.
    std::function<void(const FileStamp &steady)> ended;
    // The memory the load may plan with.
    std::uint64_t (*available)() = MemoryBudget::available;
    // For a load beside the GUI thread: set, it ends the load early with an
    // error, between two reads or within a row of blocks.
    const std::atomic<bool> *stop = nullptr;
    // Called on the load's thread once the stop has ended a decode, before
    // the decoder gives back its memory.
    std::function<void()> beforeStoppedFree;
    // For a load the user waits on: how many threads may decode a large
    // picture, each a band of its rows.
    int bands = 1;
    // Runs, on the load's thread, what plans or draws the drawn copy with
    // the toolkit's painter: for a load started before the application
    // object, which the painter must not be used while it is made.
    std::function<void(const std::function<void()> &draw)> drawing;
};

// A picture as the view holds it: its size, and the part of it that a
// repaint copies, drawn for one placement. Its pixels and its file's bytes
// are not kept: a picture larger than its target is sampled while it is
// decoded. An empty picture (0 × 0) draws nothing.
class Picture
{
public:
    Picture() = default;

    // The named file's picture, drawn for the placement. The name is the
    // directory entry's bytes, relative to the hooks' directory. A file whose
    // stamp differs after a read from before it is read again, up to three
    // reads in all; the last one counts. Throws Exception with the report's
    // message.
    static Picture load(const QByteArray &name, const Placement &placement, const LoadHooks &hooks = {});

    // The whole picture a load decodes from a JPEG file's content, for a
    // budget of `available` bytes: RGB888, null for an empty file. Throws
    // Exception like load().
    static QImage fromJpegBytes(const uchar *data, std::size_t size, std::uint64_t available);
    // What load() makes of a JPEG file's content that begins with FF D8;
    // with more than one band, split however small the picture is.
    static Picture drawJpegBytes(const uchar *data, std::size_t size, std::uint64_t available,
                                 const Placement &placement, int bands = 1);
    // The picture drawn unsmoothed into target, cut to the size visible from
    // the target's top-left corner: RGB32, what a repaint copies.
    static QImage draw(const QImage &picture, const QRect &target, QSize visible);

    bool isEmpty() const { return m_size.isEmpty(); }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    const Placement &placement() const { return m_placement; }
    QRect target() const { return m_target; }
    // Null when nothing of the picture is visible.
    const QImage &drawn() const { return m_drawn; }

private:
    Picture(Jpeg::Decoded &&decoded, const Placement &placement);

    QSize m_size;
    Placement m_placement;
    QRect m_target;
    QImage m_drawn;
};
