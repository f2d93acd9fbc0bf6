// SPDX-License-Identifier: MIT
// Where a row of MCUs starts in a scan without restart markers, and a lead row that lets a decoder of its own begin there.
#pragma once

#include "jpeg/jpegio.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace Jpeg {

// A Huffman table as a DHT segment defines it.
struct HuffmanTable
{
    std::array<uchar, 16> counts{}; // of codes 1 to 16 bits long
    std::vector<uchar> symbols;
};

// What walking a sequential scan of every component needs of its headers.
struct ScanCoding
{
    struct Component
    {
        int blocks = 1; // in an MCU
        int dcTable = 0;
        int acTable = 0;
    };

    std::vector<Component> components; // in the scan's order
    std::array<std::optional<HuffmanTable>, 4> dc;
    std::array<std::optional<HuffmanTable>, 4> ac;
    int mcusPerRow = 0;
};

// Where a row of MCUs starts: the byte of the file that holds its first
// bit, how many of that byte's bits end the row above, and each component's
// DC predictor there.
struct RowStart
{
    std::uint64_t byte = 0;
    uchar value = 0; // the byte's
    int bitsAbove = 0; // of the byte, the first ones end the row above
    std::array<int, 4> dc{};

    // Where the file goes on after that byte: past its stuffed zero, if any.
    std::uint64_t next() const { return byte + (value == 0xFF ? 2 : 1); }
};

// Walks the entropy-coded data from `dataFrom` over the rows above `row`.
// Nothing where the data is not what libjpeg would decode without a warning
// up to there: a code no table has, a marker, the end of the file; nor
// where a DC value leaves an int, which libjpeg may refuse.
std::optional<RowStart> rowStart(const RandomAccess &file, std::uint64_t dataFrom, const ScanCoding &coding, int row,
                                 const std::atomic<bool> *stop, const std::atomic<bool> *abandon);

// A band's stream in a file without restart markers:
//
//   file header, its frame cut  | lead row: our MCUs, DC   | the file's entropy-coded
//   to the rows from the lead   | steps to start.dc; its   | data from start.next() on,
//   row down                    | last byte = our bits +   | markers and end included
//                               | start.byte's own rest    |
//
// so that the band's decoder, past the lead row, is where a decoder of the
// whole file is at the row: same bit, same DC predictors, same bytes.
//
// The stuffed bytes of a row of MCUs that leaves each DC predictor as
// `start` has it, ending with start.byte, whose first start.bitsAbove bits it
// takes for its own: followed by the file from start.next(), a decoder
// reads on exactly as one that decoded the file from its start. Nothing
// where the tables lack the codes it needs.
std::optional<std::vector<uchar>> leadRow(const ScanCoding &coding, const RowStart &start);

} // namespace Jpeg
