// SPDX-License-Identifier: MIT
// A sampled picture's rows decoded in bands on several threads, each band by a libjpeg decoder of its own.
#include "jpeg/banddecode.h"

#include "base/exception.h"
#include "jpeg/rowstart.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <new>

#include <sched.h>

namespace {

constexpr std::size_t chunkSize = 64 * 1024;

// A band without a restart marker to start from skips the rows above it,
// decoding their entropy-coded data alone, so the bands lower down are
// shorter, for all to end together. What skipping costs against decoding
// grows with the coded bytes per pixel: on 24 MP photos here a coded byte
// took libjpeg-turbo about as long to skip as 8 pixels took to finish
// (at 2.5 bits a pixel skipping costs 0.72 of a sampled decode), and our
// own walk to a row, where a file has no restart markers at all, 3 pixels.
double skipCost(const Jpeg::BandFrame &frame, std::uint64_t fileSize)
{
    const double bytes = double(fileSize), pixels = double(frame.width) * frame.height;
    const double skip = frame.restartInterval > 0 ? 8 * bytes : 3 * bytes;
    return std::clamp(skip / (8 * bytes + pixels), 0.1, 0.8);
}

// At most this many bands, whatever the machine; only two cores were there
// to measure on.
constexpr int mostBands = 8;

bool stopped(const std::atomic<bool> *stop, const std::atomic<bool> *abandon)
{
    return (stop && stop->load(std::memory_order_relaxed)) || abandon->load(std::memory_order_relaxed);
}

// The file read forward from an offset, a byte at a time from chunks.
class Reader
{
public:
    Reader(const Jpeg::RandomAccess &file, std::uint64_t from, const std::atomic<bool> *stop,
           const std::atomic<bool> *abandon)
        : m_file(file), m_offset(from), m_stop(stop), m_abandon(abandon)
    {
    }

    // The next byte, or -1 at the end of the file.
    int get()
    {
        if (m_at == m_size && !fill())
            return -1;
        ++m_offset;
        return m_buffer[m_at++];
    }

    // Goes on to the next FF; false at the end of the file.
    bool seekFF()
    {
        for (;;) {
            if (m_at == m_size && !fill())
                return false;
            const auto *ff = static_cast<const uchar *>(std::memchr(m_buffer.data() + m_at, 0xFF, m_size - m_at));
            const std::size_t end = ff ? std::size_t(ff - m_buffer.data()) : m_size;
            m_offset += end - m_at;
            m_at = end;
            if (ff)
                return true;
        }
    }

    void skip(std::uint64_t count)
    {
        const std::uint64_t here = std::min<std::uint64_t>(count, m_size - m_at);
        m_at += std::size_t(here);
        m_offset += count;
        if (here < count) {
            m_at = m_size; // the rest is read from the new offset
            m_next = m_offset;
        }
    }

    // Of the next byte.
    std::uint64_t offset() const { return m_offset; }

private:
    bool fill()
    {
        if (stopped(m_stop, m_abandon))
            throw Exception(QStringLiteral("JPEG error"));
        if (m_next < m_offset)
            m_next = m_offset;
        m_size = m_file.read(m_next, m_buffer.data(), m_buffer.size());
        m_next += m_size;
        m_at = 0;
        return m_size > 0;
    }

    const Jpeg::RandomAccess &m_file;
    std::uint64_t m_offset; // of the next byte handed out
    std::uint64_t m_next = m_offset; // of the next byte to read into the buffer
    const std::atomic<bool> *m_stop;
    const std::atomic<bool> *m_abandon;
    std::vector<uchar> m_buffer = std::vector<uchar>(chunkSize);
    std::size_t m_size = 0;
    std::size_t m_at = 0;
};

// Where the parts of a band's stream lie in the file.
struct Layout
{
    std::uint64_t heightAt = 0; // the frame header's two bytes of height
    std::uint64_t headerEnd = 0; // just after the scan header
    std::uint64_t dataFrom = 0; // just after the restart marker the band starts from
    std::vector<uchar> lead; // without restart markers: a row of MCUs before the data
};

// Of a frame header, the sampling of each component by its id.
using Samplings = std::vector<std::pair<int, int>>; // id, h << 4 | v

bool readFrame(Reader &in, int length, Samplings &samplings)
{
    in.skip(5); // precision, height, width
    const int count = in.get();
    if (count < 1 || count > 4 || length != 8 + 3 * count)
        return false;
    for (int i = 0; i < count; ++i) {
        const int id = in.get();
        const int sampling = in.get();
        in.get();
        if (id < 0 || sampling < 0)
            return false;
        samplings.emplace_back(id, sampling);
    }
    return true;
}

bool readTables(Reader &in, int length, Jpeg::ScanCoding &coding)
{
    for (int left = length - 2; left > 0;) {
        const int kind = in.get();
        if (kind < 0 || (kind >> 4) > 1 || (kind & 15) > 3 || left < 17)
            return false;
        Jpeg::HuffmanTable table;
        int total = 0;
        for (uchar &count : table.counts) {
            const int got = in.get();
            if (got < 0)
                return false;
            count = uchar(got);
            total += got;
        }
        left -= 17 + total;
        if (total > 256 || left < 0)
            return false;
        for (int i = 0; i < total; ++i) {
            const int symbol = in.get();
            if (symbol < 0)
                return false;
            table.symbols.push_back(uchar(symbol));
        }
        ((kind >> 4) ? coding.ac : coding.dc)[std::size_t(kind & 15)] = std::move(table);
    }
    return true;
}

// A scan of every component, sequential.
bool readScan(Reader &in, int length, const Samplings &samplings, Jpeg::ScanCoding &coding)
{
    const int count = in.get();
    if (count < 1 || std::size_t(count) != samplings.size() || length != 6 + 2 * count)
        return false;
    for (int i = 0; i < count; ++i) {
        const int id = in.get();
        const int tables = in.get();
        const auto found = std::find_if(samplings.begin(), samplings.end(), [id](const auto &s) { return s.first == id; });
        if (tables < 0 || found == samplings.end())
            return false;
        // The file may have changed since the first band's decoder read it.
        const int h = found->second >> 4, v = found->second & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4)
            return false;
        coding.components.push_back({count == 1 ? 1 : h * v, tables >> 4, tables & 15});
    }
    return in.get() == 0 && in.get() == 63 && in.get() == 0;
}

// Only a plain file is split: segments one after the other up to the scan,
// with nothing between them but fill bytes, one frame, and the restart
// markers in order. Anything else, and the band is left to the first one's
// decoder. `coding`, where given, is emptied unless the scan is one that
// rowStart() can walk.
std::optional<Layout> layoutOf(Reader &in, std::uint64_t restarts, Jpeg::ScanCoding *coding = nullptr)
{
    Layout layout;
    Samplings samplings;
    bool codable = coding != nullptr;
    if (in.get() != 0xFF || in.get() != 0xD8)
        return std::nullopt;
    bool frame = false;
    for (;;) {
        int code = in.get();
        if (code != 0xFF)
            return std::nullopt;
        while (code == 0xFF)
            code = in.get();
        const std::uint64_t codeAt = in.offset() - 1;
        const int high = in.get();
        const int low = in.get();
        if (code < 0xC0 || code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7) || high < 0 || low < 0)
            return std::nullopt;
        const int length = high << 8 | low;
        if (length < 2)
            return std::nullopt;
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            if (frame)
                return std::nullopt;
            frame = true;
            layout.heightAt = codeAt + 4;
        }
        const std::uint64_t end = in.offset() + std::uint64_t(length) - 2;
        if (codable) {
            if (code == 0xC0 || code == 0xC1)
                codable = readFrame(in, length, samplings);
            else if (code == 0xC4)
                codable = readTables(in, length, *coding);
            else if (code == 0xDA)
                codable = readScan(in, length, samplings, *coding);
            else if (code == 0xDD)
                codable = length == 4 && in.get() == 0 && in.get() == 0; // no restart markers
            else if (code >= 0xC0 && code <= 0xCF && code != 0xC4)
                codable = false;
        }
        if (in.offset() > end)
            return std::nullopt;
        in.skip(end - in.offset());
        if (code == 0xDA) {
            if (!frame)
                return std::nullopt;
            layout.headerEnd = in.offset();
            break;
        }
    }
    if (coding && !codable)
        *coding = {};
    for (std::uint64_t found = 0; found < restarts;) {
        if (!in.seekFF())
            return std::nullopt;
        in.get();
        int code = in.get();
        while (code == 0xFF)
            code = in.get();
        if (code == 0x00)
            continue;
        if (code != int(0xD0 + found % 8))
            return std::nullopt;
        ++found;
    }
    layout.dataFrom = in.offset();
    return layout;
}

// Where the file has no restart markers: the header, then a lead row that
// leaves the decoder as the rows above would, then the data from `row` on,
// the row of MCUs above the band's first drawn row.
std::optional<Layout> leadLayout(const Jpeg::RandomAccess &file, const Jpeg::BandFrame &frame, int row,
                                 const std::atomic<bool> *stop, const std::atomic<bool> *abandon)
{
    Reader reader(file, 0, stop, abandon);
    Jpeg::ScanCoding coding;
    std::optional<Layout> layout = layoutOf(reader, 0, &coding);
    if (!layout)
        return std::nullopt;
    // The walk and the lead row take the MCU libjpeg laid out for the first
    // decoder; a header read anew that lays out another is not walked.
    for (std::size_t c = 0; c < frame.blocks.size(); ++c) {
        const int blocks = c < coding.components.size() ? coding.components[c].blocks : 0;
        if (blocks != frame.blocks[c])
            return std::nullopt;
    }
    coding.mcusPerRow = frame.mcusPerRow;
    const std::optional<Jpeg::RowStart> start = rowStart(file, layout->headerEnd, coding, row, stop, abandon);
    std::optional<std::vector<uchar>> lead = start ? leadRow(coding, *start) : std::nullopt;
    if (!lead)
        return std::nullopt;
    layout->dataFrom = start->next();
    layout->lead = std::move(*lead);
    return layout;
}

// Moves the calling thread off a core, free to come back. A thread that a
// new thread starts was often queued behind it on its core for several
// milliseconds, while the other core idled.
void moveOffCore(int core)
{
    cpu_set_t allowed;
    if (core < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(core, &allowed))
        return;
    cpu_set_t others = allowed;
    CPU_CLR(core, &others);
    if (CPU_COUNT(&others) > 0 && sched_setaffinity(0, sizeof others, &others) == 0)
        sched_setaffinity(0, sizeof allowed, &allowed);
}

// A band's stream: the file itself, or its header with the frame's height
// cut and the entropy-coded data from a restart marker on, the markers after
// it renumbered as if the data began there.
class BandStream : public Jpeg::Input
{
public:
    BandStream(const Jpeg::RandomAccess &file, const Layout &layout, int height, std::uint64_t restarts,
               const std::atomic<bool> *stop, const std::atomic<bool> *abandon)
        : m_file(file), m_layout(layout), m_height(height), m_shift(int(restarts % 8)), m_stop(stop),
          m_abandon(abandon), m_offset(0)
    {
    }

    std::span<const uchar> next() override
    {
        if (stopped(m_stop, m_abandon))
            throw Exception(QStringLiteral("JPEG error"));
        if (std::exchange(m_inLead, false)) {
            m_handed += m_layout.lead.size();
            return m_layout.lead;
        }
        const bool whole = m_layout.headerEnd == 0;
        bool header = !whole && m_offset < m_layout.headerEnd;
        std::size_t want = m_chunk.size();
        if (header)
            want = std::size_t(std::min<std::uint64_t>(want, m_layout.headerEnd - m_offset));
        std::size_t got = m_file.read(m_offset, m_chunk.data(), want);
        if (header && got < want)
            return {}; // the file shrank since the header was found
        const std::uint64_t at = m_offset;
        m_offset += got;
        if (header) {
            for (int i = 0; i < 2; ++i) {
                const std::uint64_t byte = m_layout.heightAt + std::uint64_t(i);
                if (byte >= at && byte < m_offset)
                    m_chunk[std::size_t(byte - at)] = uchar(i == 0 ? m_height >> 8 : m_height);
            }
            if (m_offset == m_layout.headerEnd) {
                m_offset = m_layout.dataFrom;
                m_inLead = !m_layout.lead.empty();
            }
        } else if (!whole) {
            renumber(m_chunk.data(), got);
        }
        m_handed += got;
        return {m_chunk.data(), got};
    }

    std::uint64_t size() const override { return m_handed; }

private:
    void renumber(uchar *data, std::size_t size)
    {
        std::size_t i = 0;
        for (;;) {
            if (!m_afterFF) {
                const auto *ff = static_cast<uchar *>(std::memchr(data + i, 0xFF, size - i));
                if (!ff)
                    return;
                i = std::size_t(ff - data) + 1;
                m_afterFF = true;
            }
            while (i < size && data[i] == 0xFF)
                ++i;
            if (i == size)
                return;
            if (data[i] >= 0xD0 && data[i] <= 0xD7)
                data[i] = uchar(0xD0 + ((data[i] - 0xD0 - m_shift) & 7));
            m_afterFF = false;
            ++i;
        }
    }

    const Jpeg::RandomAccess &m_file;
    const Layout m_layout;
    const int m_height;
    const int m_shift;
    const std::atomic<bool> *m_stop;
    const std::atomic<bool> *m_abandon;
    std::uint64_t m_offset;
    std::uint64_t m_handed = 0;
    bool m_afterFF = false;
    bool m_inLead = false;
    std::vector<uchar> m_chunk = std::vector<uchar>(chunkSize);
};

} // namespace

std::vector<Jpeg::Band> Jpeg::planBands(const BandFrame &frame, const Sampling &sampling, const Split &split)
{
    const std::vector<int> &rows = sampling.rows;
    const int count = std::min(split.bands, mostBands);
    if (!split.file || count < 2 || rows.empty() || sampling.columns.empty() || frame.mcuHeight <= 0
        || frame.mcusPerRow <= 0 || std::uint64_t(frame.width) * std::uint64_t(frame.height) < split.smallest)
        return {};
    const int mcuRows = frame.mcuRows;
    // Rows of MCUs between restart markers at the start of a row of MCUs.
    std::uint64_t markerRowStep = 0;
    if (frame.restartInterval > 0)
        markerRowStep = std::lcm(std::uint64_t(frame.restartInterval), std::uint64_t(frame.mcusPerRow))
                  / std::uint64_t(frame.mcusPerRow);
    // Used where they come at least every eighth of a band: a band starting
    // further up would skip much of the band above.
    const bool startAtMarkers = markerRowStep > 0 && markerRowStep * std::uint64_t(count) * 8 <= std::uint64_t(mcuRows);

    // Where each band starts, in picture rows, for all to take as long.
    std::vector<double> starts{0};
    if (startAtMarkers) {
        for (int k = 1; k < count; ++k)
            starts.push_back(double(frame.height) * k / count);
    } else {
        // A band that starts at row r costs skip * r + its own rows.
        const double skip = skipCost(frame, split.file->size());
        double sum = 0, term = 1;
        for (int k = 0; k < count; ++k, term *= 1 - skip)
            sum += term;
        const double each = frame.height / sum;
        for (int k = 1; k < count; ++k)
            starts.push_back((1 - skip) * starts.back() + each);
    }

    std::vector<Band> bands;
    std::size_t first = 0;
    for (int k = 1; k <= count; ++k) {
        const std::size_t end = k == count
                                    ? rows.size()
                                    : std::size_t(std::lower_bound(rows.begin(), rows.end(), int(starts[std::size_t(k)]))
                                                  - rows.begin());
        if (end <= first || (k < count && end == rows.size()))
            return {};
        Band band{first, end, 0, 0};
        // The row of MCUs above the band's first drawn row is decoded too,
        // for the context its upsampling takes from it.
        const int above = rows[first] / frame.mcuHeight - 1;
        if (k > 1 && startAtMarkers && above > 0) {
            const std::uint64_t start = std::uint64_t(above) / markerRowStep * markerRowStep;
            band.top = int(start) * frame.mcuHeight;
            band.intervalsAbove = start * std::uint64_t(frame.mcusPerRow) / std::uint64_t(frame.restartInterval);
        } else if (k > 1 && frame.restartInterval == 0 && above > 0) {
            band.top = (above - 1) * frame.mcuHeight; // the lead row's
        }
        bands.push_back(band);
        first = end;
    }
    return bands;
}

Jpeg::BandSplit::BandSplit(const RandomAccess &file, const BandFrame &frame, const std::vector<Band> &bands,
                           const BandTarget &target, const std::atomic<bool> *stop, DecodeBand decodeBand)
    : m_outcomes(bands.size())
{
    // Room for every thread first: a thread started and then lost to a
    // failed growth of the list could never be joined.
    try {
        m_threads.reserve(bands.size());
    } catch (const std::bad_alloc &) {
        return; // no band runs; finish() leaves the rows to the first decoder
    }
    const int core = sched_getcpu();
    for (std::size_t i = 1; i < bands.size(); ++i) {
        const auto work = [this, &file, frame, band = bands[i], target, stop, i, core, decodeBand] {
            moveOffCore(core);
            Outcome &outcome = m_outcomes[i];
            try {
                Layout layout;
                Band own = band;
                if (own.top > 0 && frame.restartInterval > 0) {
                    Reader reader(file, 0, stop, &m_abandon);
                    const std::optional<Layout> found = layoutOf(reader, own.intervalsAbove);
                    if (!found)
                        return;
                    layout = *found;
                } else if (own.top > 0) {
                    std::optional<Layout> found = leadLayout(file, frame, own.top / frame.mcuHeight + 1, stop, &m_abandon);
                    if (found)
                        layout = std::move(*found);
                    else
                        own.top = 0; // skips the rows above with libjpeg
                }
                BandStream stream(file, layout, frame.height - own.top, own.intervalsAbove, stop, &m_abandon);
                outcome.done = decodeBand(stream, frame, own, target, stop, &m_abandon, &outcome.warnings);
            } catch (...) {
                outcome.done = false; // the first band's decoder goes on in its place
            }
        };
        try {
            m_threads.emplace_back(work);
        } catch (const std::exception &) {
            break; // no thread to be had: finish() leaves the rows to the first decoder
        }
    }
}

Jpeg::BandSplit::~BandSplit()
{
    m_abandon = true;
    for (std::thread &thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

bool Jpeg::BandSplit::finish(bool firstClean)
{
    if (!firstClean)
        m_abandon = true;
    for (std::thread &thread : m_threads)
        thread.join();
    if (!firstClean || m_threads.size() + 1 < m_outcomes.size())
        return false;
    for (std::size_t i = 1; i < m_outcomes.size(); ++i) {
        if (!m_outcomes[i].done || (i + 1 < m_outcomes.size() && m_outcomes[i].warnings != 0))
            return false;
    }
    return true;
}
