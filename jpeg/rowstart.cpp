// SPDX-License-Identifier: MIT
// Where a row of MCUs starts in a scan without restart markers, and a lead row that lets a decoder of its own begin there.
#include "jpeg/rowstart.h"

#include "base/exception.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t chunkSize = 64 * 1024;
// Bits an AC lookup takes at once: as many whole symbols, code and value
// bits, as fit. 13 bits was the quickest here on photos.
constexpr int acLookahead = 13;
constexpr int dcLookahead = 9;

// A table's codes as libjpeg assigns them, and lookups of the next bits.
struct Codes
{
    std::array<std::uint16_t, 256> code{}; // by symbol
    std::array<uchar, 256> length{}; // 0 where the symbol has no code
    std::array<int, 18> maxCode{}; // by length, -1 where none is that long
    std::array<int, 17> valueOffset{};
    std::vector<uchar> symbols;
    // DC: code and value bits, << 4, and the value's bits; 0 for a longer code.
    // AC: the bits of the symbols that fit, the coefficients they step over
    // << 6, and 1 << 13 where the last ends the block; 0 where none fits.
    std::vector<std::uint16_t> lookup;
};

// The symbol a code starts with, and its length; -1 for a code no table has.
int slowSymbol(const Codes &codes, std::uint32_t next16, int &length)
{
    for (length = 1; length <= 16; ++length) {
        const int code = int(next16 >> (16 - length));
        if (code <= codes.maxCode[std::size_t(length)])
            return codes.symbols[std::size_t(code + codes.valueOffset[std::size_t(length)])];
    }
    return -1;
}

struct AcStep
{
    int bits;
    int advance;
    bool end;
};

// libjpeg ends a block at any symbol without value bits but 0xF0, the run
// of sixteen zeros.
AcStep acStep(int codeLength, int symbol)
{
    const int run = symbol >> 4, size = symbol & 15;
    if (size > 0)
        return {codeLength + size, run + 1, false};
    if (run == 15)
        return {codeLength, 16, false};
    return {codeLength, 1, true};
}

void fillLookup(Codes &codes, bool dc)
{
    const int bits = dc ? dcLookahead : acLookahead;
    std::vector<std::uint16_t> single(std::size_t(1) << bits); // length << 8 | symbol
    for (unsigned next = 0; next < single.size(); ++next) {
        int length = 0;
        const int symbol = slowSymbol(codes, next << (16 - bits), length);
        if (symbol >= 0 && length <= bits)
            single[next] = std::uint16_t(length << 8 | symbol);
    }
    codes.lookup.assign(single.size(), 0);
    for (std::size_t next = 0; next < single.size(); ++next) {
        if (!single[next])
            continue;
        if (dc) {
            const int size = single[next] & 15;
            codes.lookup[next] = std::uint16_t(((single[next] >> 8) + size) << 4 | size);
            continue;
        }
        AcStep total = acStep(single[next] >> 8, single[next] & 0xFF);
        while (!total.end && total.bits < bits) {
            const std::uint16_t following = single[(next << total.bits) & (single.size() - 1)];
            if (!following)
                break;
            const AcStep step = acStep(following >> 8, following & 0xFF);
            if (total.bits + step.bits > bits || total.advance + step.advance > 64)
                break;
            total = {total.bits + step.bits, total.advance + step.advance, step.end};
        }
        codes.lookup[next] = std::uint16_t(total.bits | total.advance << 6 | int(total.end) << 13);
    }
}

// Nothing for a table that libjpeg refuses. Only a walk needs the lookups.
std::optional<Codes> codesOf(const Jpeg::HuffmanTable &table, bool dc, bool walk)
{
    Codes codes;
    std::size_t total = 0;
    for (const uchar count : table.counts)
        total += count;
    if (total > 256 || table.symbols.size() < total)
        return std::nullopt;
    codes.symbols.assign(table.symbols.begin(), table.symbols.begin() + std::ptrdiff_t(total));
    unsigned code = 0;
    std::size_t p = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = table.counts[std::size_t(length - 1)];
        codes.valueOffset[std::size_t(length)] = int(p) - int(code);
        for (int i = 0; i < count; ++i, ++p, ++code) {
            const uchar symbol = codes.symbols[p];
            if (dc && symbol > 15)
                return std::nullopt;
            if (codes.length[symbol] == 0) {
                codes.code[symbol] = std::uint16_t(code);
                codes.length[symbol] = uchar(length);
            }
        }
        if (code >= (1u << length) && (p < total || count > 0))
            return std::nullopt;
        codes.maxCode[std::size_t(length)] = count > 0 ? int(code) - 1 : -1;
        code <<= 1;
    }
    codes.maxCode[17] = 0x7FFFFFFF;
    if (walk)
        fillLookup(codes, dc);
    return codes;
}

// The next bits of the entropy-coded data, from the top; kept in registers
// by the walk.
struct Bits
{
    const uchar *at = nullptr;
    const uchar *end = nullptr;
    std::uint64_t word = 0;
    int count = 0;
    int zeros = 0; // of count, the zeros read past the data's end

    std::uint32_t peek(int bits) const { return std::uint32_t(word >> (64 - bits)); }
    void drop(int bits)
    {
        word <<= bits;
        count -= bits;
    }
};

bool hasFF(std::uint64_t word)
{
    const std::uint64_t x = ~word;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// The file's entropy-coded data from an offset, in chunks. Past a marker or
// the end of the file it reads zeros, as libjpeg does, and counts them.
class DataReader
{
public:
    DataReader(const Jpeg::RandomAccess &file, std::uint64_t from, const std::atomic<bool> *stop,
               const std::atomic<bool> *abandon)
        : m_file(file), m_from(from), m_next(from), m_stop(stop), m_abandon(abandon)
    {
    }

    Bits start() { return {m_buffer.data(), m_buffer.data()}; }

    // To 56 bits at least.
    [[gnu::always_inline]] void fill(Bits &bits)
    {
        if (bits.end - bits.at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bits.at, 8);
            if (!hasFF(word)) {
                // Whole bytes to 56 bits or more; the bits of a part byte
                // beyond are the same when the next fill adds them again.
                bits.word |= __builtin_bswap64(word) >> bits.count;
                bits.at += (63 - bits.count) >> 3;
                bits.count |= 56;
                return;
            }
        }
        fillSlowly(bits);
    }

    // The byte of the file that holds the next bit, and the bits of it read.
    std::pair<std::uint64_t, int> position(const Bits &bits) const
    {
        const std::uint64_t fileNext = m_base + std::uint64_t(bits.at - m_buffer.data());
        const std::uint64_t dataBytes = fileNext - m_from - m_stuffed;
        const std::uint64_t read = 8 * dataBytes - std::uint64_t(bits.count - bits.zeros);
        const std::uint64_t index = read / 8;
        std::uint64_t stuffed = m_stuffed;
        for (const std::uint64_t ff : m_recentFF) {
            if (ff != noFF && ff >= index)
                --stuffed;
        }
        return {m_from + index + stuffed, int(read % 8)};
    }

private:
    static constexpr std::uint64_t noFF = ~std::uint64_t(0);

    [[gnu::noinline]] void fillSlowly(Bits &bits)
    {
        while (bits.count < 56) {
            int byte = 0;
            if (m_ended) {
                bits.zeros += 8;
            } else {
                if (bits.end - bits.at < 2)
                    read(bits);
                byte = bits.at < bits.end ? *bits.at : -1;
                if (byte == 0xFF) {
                    if (bits.end - bits.at >= 2 && bits.at[1] == 0x00) {
                        const std::uint64_t fileAt = m_base + std::uint64_t(bits.at - m_buffer.data());
                        m_recentFF[m_recent++ % m_recentFF.size()] = fileAt - m_from - m_stuffed;
                        ++m_stuffed;
                        bits.at += 2;
                    } else {
                        byte = -1; // a marker: the data ends before it
                    }
                } else if (byte >= 0) {
                    ++bits.at;
                }
                if (byte < 0) {
                    m_ended = true;
                    bits.zeros += 8;
                    byte = 0;
                }
            }
            bits.word |= std::uint64_t(byte) << (56 - bits.count);
            bits.count += 8;
        }
        if (!m_ended && bits.end - bits.at < 8)
            read(bits);
    }

    void read(Bits &bits)
    {
        if ((m_stop && m_stop->load(std::memory_order_relaxed)) || m_abandon->load(std::memory_order_relaxed))
            throw Exception(QStringLiteral("JPEG error"));
        // What is left moves to the front, for 8 bytes to be read at once.
        const std::size_t left = std::size_t(bits.end - bits.at);
        m_base += std::uint64_t(bits.at - m_buffer.data());
        std::memmove(m_buffer.data(), bits.at, left);
        const std::size_t got = m_file.read(m_next, m_buffer.data() + left, m_buffer.size() - left);
        m_next += got;
        bits.at = m_buffer.data();
        bits.end = m_buffer.data() + left + got;
    }

    const Jpeg::RandomAccess &m_file;
    const std::uint64_t m_from;
    std::uint64_t m_next;
    std::uint64_t m_base = m_from; // the file offset of the buffer's first byte
    const std::atomic<bool> *m_stop;
    const std::atomic<bool> *m_abandon;
    std::vector<uchar> m_buffer = std::vector<uchar>(chunkSize);
    bool m_ended = false;
    std::uint64_t m_stuffed = 0;
    // The data indices of the last FFs read: at most 8 bytes of data are in
    // the bits held.
    std::array<std::uint64_t, 16> m_recentFF = [] {
        std::array<std::uint64_t, 16> none;
        none.fill(noFF);
        return none;
    }();
    unsigned m_recent = 0;
};

// False where the DC value would leave an int: what libjpeg does there is
// its own affair (newer versions refuse the file), so the band leaves those
// rows to libjpeg.
[[gnu::always_inline]] inline bool skipDc(DataReader &in, Bits &bits, const Codes &codes, int &predictor)
{
    in.fill(bits);
    int total, size;
    if (const std::uint16_t entry = codes.lookup[bits.peek(dcLookahead)]) {
        total = entry >> 4;
        size = entry & 15;
    } else {
        int length = 0;
        size = slowSymbol(codes, bits.peek(16), length);
        if (size < 0)
            return false;
        total = length + size;
    }
    if (size > 0) {
        const int value = int(bits.peek(total)) & ((1 << size) - 1);
        const int difference = value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
        if (__builtin_add_overflow(predictor, difference, &predictor))
            return false;
    }
    bits.drop(total);
    return true;
}

// False where a coefficient would lie past the block's end: libjpeg would
// go on, but no encoder writes it.
bool skipAcSlowly(Bits &bits, const Codes &codes, int &k)
{
    int length = 0;
    const int symbol = slowSymbol(codes, bits.peek(16), length);
    if (symbol < 0)
        return false;
    const AcStep step = acStep(length, symbol);
    if (!step.end && k + step.advance > 64)
        return false;
    bits.drop(step.bits);
    k = step.end ? 64 : k + step.advance;
    return true;
}

[[gnu::always_inline]] inline bool skipAc(DataReader &in, Bits &bits, const Codes &codes)
{
    for (int k = 1; k < 64;) {
        in.fill(bits);
        // Two lookups a fill: 56 bits hold two of 13.
        bool slow = false;
        for (int i = 0; i < 2 && k < 64 && !slow; ++i) {
            const std::uint16_t entry = codes.lookup[bits.peek(acLookahead)];
            const int advance = entry >> 6 & 127;
            if (!entry || k + advance > 64) {
                slow = true;
                break;
            }
            bits.drop(entry & 63);
            k = (k + advance) | (entry & 0x2000) >> 7; // the block's end takes k past 63
        }
        if (slow) {
            in.fill(bits);
            if (!skipAcSlowly(bits, codes, k))
                return false;
        }
    }
    return true;
}

struct BlockCodes
{
    const Codes *dc;
    const Codes *ac;
    int component;
};

// The blocks of an MCU; `tables` gets each component's DC and AC codes in turn.
std::optional<std::vector<BlockCodes>> mcuOf(const Jpeg::ScanCoding &coding, std::vector<Codes> &tables, bool walk)
{
    if (coding.components.empty() || coding.components.size() > 4 || coding.mcusPerRow <= 0)
        return std::nullopt;
    tables.reserve(2 * coding.components.size());
    std::vector<BlockCodes> mcu;
    for (std::size_t c = 0; c < coding.components.size(); ++c) {
        const Jpeg::ScanCoding::Component &component = coding.components[c];
        const auto &dc = coding.dc[std::size_t(component.dcTable & 3)];
        const auto &ac = coding.ac[std::size_t(component.acTable & 3)];
        if (!dc || !ac || component.blocks < 1 || component.blocks > 10)
            return std::nullopt;
        std::optional<Codes> dcCodes = codesOf(*dc, true, walk);
        std::optional<Codes> acCodes = codesOf(*ac, false, walk);
        if (!dcCodes || !acCodes)
            return std::nullopt;
        tables.push_back(std::move(*dcCodes));
        tables.push_back(std::move(*acCodes));
        for (int b = 0; b < component.blocks; ++b)
            mcu.push_back({&tables[tables.size() - 2], &tables.back(), int(c)});
    }
    return mcu;
}

// Bits into stuffed bytes.
class BitWriter
{
public:
    void put(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((value >> i) & 1);
            if (++m_bits == 8) {
                out.push_back(uchar(m_byte));
                if (m_byte == 0xFF)
                    out.push_back(0x00);
                m_byte = 0;
                m_bits = 0;
            }
        }
        m_total += std::uint64_t(count);
    }
    std::uint64_t total() const { return m_total; }
    bool whole() const { return m_bits == 0; }

    std::vector<uchar> out;

private:
    unsigned m_byte = 0;
    int m_bits = 0;
    std::uint64_t m_total = 0;
};

int categoryOf(int value)
{
    unsigned magnitude = unsigned(value < 0 ? -std::int64_t(value) : value);
    int size = 0;
    while (magnitude) {
        ++size;
        magnitude >>= 1;
    }
    return size;
}

// DC differences for a component's blocks that add up to `target`, each
// with a code in its table: a file's own table may lack categories.
std::optional<std::vector<int>> dcSteps(const Codes &codes, int target, std::size_t blocks)
{
    int largest = 15;
    while (largest > 0 && codes.length[std::size_t(largest)] == 0)
        --largest;
    const auto has = [&](int size) { return size <= 15 && codes.length[std::size_t(size)] != 0; };
    std::vector<int> steps;
    std::int64_t left = target;
    while (left != 0 && largest > 0) {
        const int sign = left < 0 ? -1 : 1;
        const std::int64_t magnitude = left * sign;
        const int size = magnitude > 0x7FFF ? 16 : categoryOf(int(magnitude));
        if (has(size)) {
            steps.push_back(int(left));
        } else if (size > largest) {
            steps.push_back(sign * ((1 << largest) - 1));
        } else {
            // Two steps of a larger category whose difference is the rest.
            int larger = size + 1;
            while (!has(larger))
                ++larger;
            steps.push_back(sign * int((1 << (larger - 1)) + magnitude));
            steps.push_back(-sign * (1 << (larger - 1)));
            left -= steps[steps.size() - 2];
        }
        left -= steps.back();
        if (steps.size() > blocks)
            return std::nullopt;
    }
    if (left != 0)
        return std::nullopt;
    // The rest add nothing: in pairs where the table has no code for it.
    while (steps.size() < blocks) {
        if (has(0)) {
            steps.push_back(0);
        } else if (blocks - steps.size() >= 2 && largest > 0) {
            steps.push_back(1 << (largest - 1));
            steps.push_back(-(1 << (largest - 1)));
        } else {
            return std::nullopt;
        }
    }
    return steps;
}

void putValue(BitWriter &out, int value, int size)
{
    if (size > 0)
        out.put(unsigned(value < 0 ? value + (1 << size) - 1 : value), size);
}

// The AC symbols of the lead row's last block, from its first coefficient to
// its end, with `bits` bits before them: the row must end `tail` bits past a
// whole byte, for those bits to take the place of the file's in its byte.
std::optional<std::vector<uchar>> lastBlockPath(const Codes &codes, std::uint64_t bits, int tail)
{
    struct Step
    {
        int k = 0;
        int mod = 0;
        int symbol = 0;
    };
    constexpr int end = 64; // the state after the last symbol
    std::array<std::array<Step, 8>, 65> reached{};
    std::array<std::array<bool, 8>, 65> seen{};
    seen[1][bits % 8] = true;
    for (int k = 1; k < 64 && !seen[end][0]; ++k) {
        for (int mod = 0; mod < 8 && !seen[end][0]; ++mod) {
            if (!seen[std::size_t(k)][std::size_t(mod)])
                continue;
            for (int symbol = 0; symbol < 256; ++symbol) {
                const int length = codes.length[std::size_t(symbol)];
                const int run = symbol >> 4, size = symbol & 15;
                if (length == 0)
                    continue;
                const bool endOfBlock = size == 0 && run != 15;
                const int next = endOfBlock ? end : size == 0 ? k + 16 : k + run + 1;
                std::size_t at = std::size_t(next), atMod = std::size_t(mod + length + size) % 8;
                if (next >= end) {
                    if (next > end || int(atMod) != tail)
                        continue;
                    at = end;
                    atMod = 0;
                }
                if (seen[at][atMod])
                    continue;
                seen[at][atMod] = true;
                reached[at][atMod] = {k, mod, symbol};
            }
        }
    }
    if (!seen[end][0])
        return std::nullopt;
    std::vector<uchar> path;
    for (std::pair<int, int> at{end, 0}; at.first != 1;) {
        const Step &step = reached[std::size_t(at.first)][std::size_t(at.second)];
        path.push_back(uchar(step.symbol));
        at = {step.k, step.mod};
    }
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace

std::optional<Jpeg::RowStart> Jpeg::rowStart(const RandomAccess &file, std::uint64_t dataFrom, const ScanCoding &coding,
                                             int row, const std::atomic<bool> *stop, const std::atomic<bool> *abandon)
{
    std::vector<Codes> tables;
    const std::optional<std::vector<BlockCodes>> mcu = mcuOf(coding, tables, true);
    if (!mcu || row < 1)
        return std::nullopt;
    DataReader in(file, dataFrom, stop, abandon);
    Bits bits = in.start(); // a copy of the walk's own, for it to keep in registers
    std::array<int, 4> dc{};
    for (int r = 0; r < row; ++r) {
        for (int m = 0; m < coding.mcusPerRow; ++m) {
            for (const BlockCodes &block : *mcu) {
                if (!skipDc(in, bits, *block.dc, dc[std::size_t(block.component)]) || !skipAc(in, bits, *block.ac))
                    return std::nullopt;
            }
        }
        if (bits.count < bits.zeros)
            return std::nullopt; // past the data's end
    }
    // The row must start in the data: at its end the file goes on with a
    // marker, which the band's decoder must meet as this one would.
    if (bits.count <= bits.zeros)
        return std::nullopt;
    RowStart start;
    std::tie(start.byte, start.bitsAbove) = in.position(bits);
    if (file.read(start.byte, &start.value, 1) != 1)
        return std::nullopt;
    start.dc = dc;
    return start;
}

std::optional<std::vector<uchar>> Jpeg::leadRow(const ScanCoding &coding, const RowStart &start)
{
    std::vector<Codes> tables;
    const std::optional<std::vector<BlockCodes>> mcu = mcuOf(coding, tables, false);
    if (!mcu)
        return std::nullopt;
    // Each component's DC steps, block by block across the row.
    std::vector<std::vector<int>> steps;
    for (std::size_t c = 0; c < coding.components.size(); ++c) {
        const std::size_t blocks = std::size_t(coding.components[c].blocks) * std::size_t(coding.mcusPerRow);
        std::optional<std::vector<int>> own = dcSteps(tables[2 * c], start.dc[c], blocks);
        if (!own)
            return std::nullopt;
        steps.push_back(std::move(*own));
    }
    BitWriter out;
    std::vector<std::size_t> used(coding.components.size());
    const std::size_t count = std::size_t(coding.mcusPerRow) * mcu->size();
    for (std::size_t i = 0; i < count; ++i) {
        const BlockCodes &block = (*mcu)[i % mcu->size()];
        const int step = steps[std::size_t(block.component)][used[std::size_t(block.component)]++];
        const int size = categoryOf(step);
        out.put(block.dc->code[std::size_t(size)], block.dc->length[std::size_t(size)]);
        putValue(out, step, size);
        if (i + 1 < count) {
            if (block.ac->length[0] == 0)
                return std::nullopt;
            out.put(block.ac->code[0], block.ac->length[0]); // end of block
            continue;
        }
        const std::optional<std::vector<uchar>> path = lastBlockPath(*block.ac, out.total(), start.bitsAbove);
        if (!path)
            return std::nullopt;
        for (const uchar symbol : *path) {
            const int size = symbol & 15;
            out.put(block.ac->code[symbol], block.ac->length[symbol]);
            putValue(out, size > 0 ? 1 << (size - 1) : 0, size); // the smallest
        }
    }
    // The row's last bits, then the rest of the byte the row starts in.
    const int own = start.bitsAbove;
    out.put(unsigned(start.value) & ((1u << (8 - own)) - 1), 8 - own);
    if (!out.whole())
        return std::nullopt;
    return std::move(out.out);
}
