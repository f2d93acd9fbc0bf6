// SPDX-License-Identifier: MIT
// A sampled picture's rows decoded in bands on several threads, each band by a libjpeg decoder of its own.
#pragma once

#include "jpeg/jpegio.h"

#include <QRgb>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace Jpeg {

// What a split needs of a frame of one scan, as libjpeg computed it for
// that scan once the decoder started: never worked out again from the
// frame's factors, since a scan of one component has MCUs of one block.
struct BandFrame
{
    int width = 0;
    int height = 0;
    int components = 0;
    int mcuHeight = 0; // picture rows in a row of MCUs; 0 where the split does not model the layout
    int mcusPerRow = 0;
    int mcuRows = 0;
    int restartInterval = 0; // in MCUs, 0 without restart markers
    std::array<int, 4> blocks{}; // of each component in an MCU, in the scan's order

    friend bool operator==(const BandFrame &, const BandFrame &) = default;
};

// The drawn rows [firstDrawn, endDrawn), decoded from a stream whose first
// row is picture row `top`: the file itself where top is 0, else the file's
// header with the frame cut to the rows from top down, followed by the
// entropy-coded data after the restart marker that ends `intervalsAbove` intervals,
// or, in a file without restart markers, by a lead row written in place of
// the row at top and the data from the next row on.
struct Band
{
    std::size_t firstDrawn = 0;
    std::size_t endDrawn = 0;
    int top = 0;
    std::uint64_t intervalsAbove = 0; // restart intervals before the band's data
};

// Where every band's rows go.
struct BandTarget
{
    const Sampling *sampling = nullptr;
    QRgb *drawn = nullptr;
    std::size_t drawnStride = 0; // in pixels
    long memoryBound = 0; // libjpeg's max_memory_to_use
};

// The bands of a sampled picture whose one scan holds every component, the
// first for the caller's own decoder; fewer than two where it stays on one
// thread, as it does for a layout the split does not model (mcuHeight 0).
std::vector<Band> planBands(const BandFrame &frame, const Sampling &sampling, const Split &split);

// Decodes one band's stream into the target: the decoder's own, handed to
// the split. False when it fails. *warnings counts what libjpeg warned of on
// the way.
using DecodeBand = bool (*)(Input &stream, const BandFrame &frame, const Band &band, const BandTarget &target,
                            const std::atomic<bool> *stop, const std::atomic<bool> *abandon, long *warnings);

// The bands after the first, each on a thread of its own, while the caller
// decodes the first.
class BandSplit
{
public:
    BandSplit(const RandomAccess &file, const BandFrame &frame, const std::vector<Band> &bands,
              const BandTarget &target, const std::atomic<bool> *stop, DecodeBand decodeBand);
    ~BandSplit(); // abandons what still runs, and waits for it
    BandSplit(const BandSplit &) = delete;
    BandSplit &operator=(const BandSplit &) = delete;

    // Waits for the bands. True when their rows are what one decoder going
    // on from the first band would make: each succeeded, and none before the
    // last, nor the first (`firstClean`), met anything to warn of, so every
    // restart marker before the last band's rows is where a band assumed it.
    bool finish(bool firstClean);

private:
    struct Outcome
    {
        bool done = false;
        long warnings = 0;
    };

    std::atomic<bool> m_abandon{false};
    std::vector<Outcome> m_outcomes;
    std::vector<std::thread> m_threads;
};

} // namespace Jpeg
