// SPDX-License-Identifier: MIT
// The JPEG decoder: libjpeg fed from a file in chunks, its rows kept whole or sampled into a drawn copy.
#include "jpeg/jpegdecoder.h"

#include "jpeg/banddecode.h"
#include "base/exception.h"
#include "jpeg/markerwalk.h"
#include "jpeg/memorybudget.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr int maxDimension = 65500;

// Each scan walks every block of its components again, however little data it
// holds, so a small file of many scans could cost minutes. What all scans
// together walk is bounded instead, by the picture and by the entropy-coded
// bytes read before each scan: padding of any kind buys nothing. Scripts that send
// every coefficient alone, in up to four bit planes, walk every block 256
// times at most; libjpeg's own walk it 5 to 6 times. Every real file carries
// at least one bit for each block in its first DC scan, so 2048 blocks for
// each byte, beyond a dozen passes for the first scans, leave room for all
// such scripts, while a small file over a big frame gets little more than a
// dozen passes. Counting what was read, not what the system says the file
// holds, gives the same bound for the same bytes. A small picture is counted
// as one of 1 MP: at about 15 ns a block its 256 passes take some 60 ms.
constexpr std::uint64_t mostPasses = 256;
constexpr std::uint64_t cheapPasses = 12;
constexpr std::uint64_t blocksPerByte = 2048;
constexpr std::uint64_t smallestPass = std::uint64_t(1) << 14;

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::uint64_t discarded = 0; // stray bytes libjpeg stepped over to a marker
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// libjpeg keeps counting warnings (corrupt or cut data); the program prints nothing.
void outputMessage(j_common_ptr) {}

void emitMessage(j_common_ptr cinfo, int level)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (level < 0 && err->pub.msg_code == JWRN_EXTRANEOUS_DATA)
        err->discarded += std::uint64_t(err->pub.msg_parm.i[0]);
    if (level < 0)
        ++err->pub.num_warnings;
}

// The blocks the scans walked so far, against what the picture allows.
struct ScanWork
{
    jpeg_progress_mgr pub; // first: libjpeg hands it back as cinfo->progress
    const std::atomic<bool> *stop = nullptr;
    const std::atomic<bool> *abandon = nullptr; // a band's, set when its rows are no longer wanted
    std::uint64_t pass = 0; // set once the header is read
    int scan = 0; // the last one counted
    std::uint64_t blocks = 0;
};

std::uint64_t blocksInScan(const jpeg_decompress_struct &cinfo)
{
    if (cinfo.comps_in_scan == 1) {
        const jpeg_component_info &c = *cinfo.cur_comp_info[0];
        return std::uint64_t(c.width_in_blocks) * c.height_in_blocks;
    }
    // Interleaved: whole MCUs, their padding included.
    return std::uint64_t(cinfo.MCUs_per_row) * cinfo.MCU_rows_in_scan * std::uint64_t(cinfo.blocks_in_MCU);
}

// One walk over every block of every component, at least smallestPass.
std::uint64_t passOf(const jpeg_decompress_struct &cinfo)
{
    std::uint64_t pass = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        pass += std::uint64_t(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
    return std::max(pass, smallestPass);
}

std::uint64_t countedBytes(j_decompress_ptr cinfo);

// libjpeg calls it before each row of blocks it reads in, and by then it has
// set up the scan that row belongs to; also for every jpeg_read_scanlines().
// Asked to stop, the decode ends within one row of blocks.
void monitorProgress(j_common_ptr common)
{
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto *work = reinterpret_cast<ScanWork *>(cinfo->progress);
    if ((work->stop && work->stop->load(std::memory_order_relaxed))
        || (work->abandon && work->abandon->load(std::memory_order_relaxed))) {
        cinfo->err->msg_code = 0;
        cinfo->err->error_exit(common);
    }
    if (cinfo->input_scan_number == work->scan)
        return;
    work->scan = cinfo->input_scan_number;
    work->blocks += blocksInScan(*cinfo);
    const std::uint64_t allowance
        = std::min(mostPasses * work->pass, cheapPasses * work->pass + blocksPerByte * countedBytes(cinfo));
    if (work->blocks > allowance)
        ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, work->scan);
}

bool decodedKind(int marker)
{
    return marker == 0xC0 || marker == 0xC1 || marker == 0xC2;
}

// libjpeg's source manager over an Input. Until the frame header is found
// every chunk goes through a walk first: other kinds of frame are refused
// before libjpeg reads them. A second walk follows what libjpeg has read,
// for the scan work. At the end of the file it does what jpeg_mem_src()
// does, a warning and a fake end-of-image marker, so a file cut short
// decodes exactly as it would from memory.
struct Source
{
    jpeg_source_mgr pub; // first: libjpeg hands it back as cinfo->src
    Jpeg::Input *input = nullptr;
    bool refuseOtherFrames = false;
    Jpeg::MarkerWalk toFrame; // every chunk as it comes, up to the frame
    Jpeg::MarkerWalk consumed; // what libjpeg has read
    std::span<const uchar> chunk; // the one libjpeg reads
    std::size_t walked = 0; // of it, what `consumed` was told
    std::exception_ptr failure; // what the input threw

    void catchUp(std::size_t upTo)
    {
        consumed.add(chunk.data() + walked, upTo - walked);
        walked = upTo;
    }
};

// What the scans read so far holds of entropy-coded data, less the stray
// bytes libjpeg stepped over after them: the same for the same bytes,
// however they were read.
std::uint64_t countedBytes(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<Source *>(cinfo->src);
    source->catchUp(source->chunk.size() - cinfo->src->bytes_in_buffer);
    const std::uint64_t entropy = source->consumed.entropyBytes();
    const std::uint64_t discarded = reinterpret_cast<const ErrorManager *>(cinfo->err)->discarded;
    return entropy > discarded ? entropy - discarded : 0;
}

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<Source *>(cinfo->src);
    std::span<const uchar> chunk;
    try {
        chunk = source->input->next();
    } catch (...) {
        source->failure = std::current_exception();
    }
    // Outside the handler: libjpeg leaves by longjmp.
    if (source->failure)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (source->toFrame.frame() < 0) {
        source->toFrame.add(chunk.data(), chunk.size());
        const int marker = source->toFrame.frame();
        if (source->refuseOtherFrames && (chunk.empty() || marker == 0 || (marker > 0 && !decodedKind(marker))))
            ERREXIT(cinfo, JERR_SOF_UNSUPPORTED);
    }
    source->catchUp(source->chunk.size());
    if (chunk.empty()) {
        static const JOCTET endOfImage[] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        chunk = endOfImage;
    }
    source->chunk = chunk;
    source->walked = 0;
    source->pub.next_input_byte = chunk.data();
    source->pub.bytes_in_buffer = chunk.size();
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr &source = *cinfo->src;
    if (count <= 0)
        return;
    while (count > long(source.bytes_in_buffer)) {
        count -= long(source.bytes_in_buffer);
        source.fill_input_buffer(cinfo);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= std::size_t(count);
}

void termSource(j_decompress_ptr) {}

// The libjpeg object, destroyed whatever happens. It starts zeroed, so
// destroying it is safe even when creating it failed.
struct Decompressor
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    ScanWork work{};
    Source source{};
    bool complete = false; // every row delivered

    Decompressor(Jpeg::Input &input, bool refuseOtherFrames, const std::atomic<bool> *stop)
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.pub.emit_message = emitMessage;
        err.pub.output_message = outputMessage;
        work.pub.progress_monitor = monitorProgress;
        work.stop = stop;
        source.pub.init_source = initSource;
        source.pub.fill_input_buffer = fillInput;
        source.pub.skip_input_data = skipInput;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = termSource;
        source.input = &input;
        source.refuseOtherFrames = refuseOtherFrames;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    // What made libjpeg stop: the input's own error first.
    [[noreturn]] void fail() const
    {
        if (source.failure)
            std::rethrow_exception(source.failure);
        const int code = err.pub.msg_code;
        if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE)
            throw Exception(QStringLiteral("Out of memory"));
        throw Exception(QStringLiteral("JPEG error"));
    }
};

Exception jpegError()
{
    return Exception(QStringLiteral("JPEG error"));
}

// An upper bound of what libjpeg allocates besides the whole-image
// coefficients (about 20 KiB and 34 bytes per column for 4:2:0): tables, and
// for every component up to 10 row groups of up to 4 block rows for the
// inverse DCT and the upsampling.
std::uint64_t libjpegWorkingMemory(const Jpeg::Frame &frame)
{
    return 64 * 1024 + 48 * (std::uint64_t(frame.width) + 32) * frame.components.size();
}

// libjpeg leaves by longjmp on errors: the functions that call it hold
// nothing with a destructor.
bool readHeader(Decompressor &d)
{
    j_decompress_ptr cinfo = &d.cinfo;
    if (setjmp(d.err.jump))
        return false;
    jpeg_create_decompress(cinfo);
    // Creating clears the object.
    cinfo->progress = &d.work.pub;
    cinfo->src = &d.source.pub;
    jpeg_read_header(cinfo, TRUE);
    d.work.pass = passOf(*cinfo);
    // Only what differs from libjpeg's defaults: gray comes out as RGB too,
    // and CMYK as it is, for cmykToRgb().
    cinfo->out_color_space = cinfo->num_components == 4 ? JCS_CMYK : JCS_RGB;
    // libjpeg would blur the blocks of a progressive file whose last scans
    // are missing; a file cut short shows what its scans hold.
    cinfo->do_block_smoothing = FALSE;
    return true;
}

Jpeg::Frame frameOf(int marker, const jpeg_decompress_struct &cinfo)
{
    Jpeg::Frame frame{marker, cinfo.data_precision, int(cinfo.image_width), int(cinfo.image_height), {}};
    for (int c = 0; c < cinfo.num_components; ++c)
        frame.components.push_back({cinfo.comp_info[c].h_samp_factor, cinfo.comp_info[c].v_samp_factor});
    return frame;
}

// For a file of several scans libjpeg reads them all in here.
bool startDecompress(Decompressor &d)
{
    if (setjmp(d.err.jump))
        return false;
    jpeg_start_decompress(&d.cinfo);
    return true;
}

// A row of blocks of 4:2:0, which libjpeg hands out in one go.
constexpr std::size_t rowsAtOnce = 16;

// Where the rows go: straight into a whole picture, or through a group of
// rows from which the sampled rows and columns are copied.
struct RowSink
{
    uchar *pixels = nullptr; // the whole picture's, or null
    std::size_t stride = 0;
    uchar *group = nullptr; // rows of output_width pixels
    std::size_t groupBytes = 0; // one row of it
    const Jpeg::Sampling *sampling = nullptr;
    QRgb *drawn = nullptr;
    std::size_t drawnStride = 0; // in pixels
    bool cmyk = false;
    bool rgb32 = false; // rows decoded as QRgb lays out a pixel
    bool skipsInsideGroups = false;
    std::size_t nextDrawn = 0;
    std::size_t endDrawn = 0; // of a band's drawn rows, the one after its last
    int top = 0; // the picture row of the decoder's first row

    // The next row a drawn row shows, or the end.
    JDIMENSION nextWanted(JDIMENSION end) const
    {
        return nextDrawn < endDrawn ? JDIMENSION(sampling->rows[nextDrawn] - top) : end;
    }

    // A band other than the last one ends with its last drawn row.
    bool bandDone() const { return sampling && nextDrawn == endDrawn && endDrawn < sampling->rows.size(); }

    void rowDecoded(const uchar *row, int line)
    {
        if (pixels) {
            Jpeg::cmykToRgb(row, pixels + std::size_t(line) * stride, groupBytes / 4);
            return;
        }
        const std::vector<int> &rows = sampling->rows;
        const std::vector<int> &columns = sampling->columns;
        for (; nextDrawn < endDrawn && rows[nextDrawn] == line + top; ++nextDrawn) {
            QRgb *out = drawn + nextDrawn * drawnStride;
            if (rgb32) {
                // Four loads before four stores: the compiler cannot tell
                // that the drawn row and the decoded one never overlap.
                const int *column = columns.data();
                const std::size_t count = columns.size();
                std::size_t x = 0;
                for (; x + 4 <= count; x += 4) {
                    QRgb p[4];
                    for (int i = 0; i < 4; ++i)
                        std::memcpy(&p[i], row + std::size_t(column[x + i]) * 4, sizeof p[i]);
                    for (int i = 0; i < 4; ++i)
                        out[x + i] = p[i] | 0xFF000000u;
                }
                for (; x < count; ++x) {
                    QRgb pixel;
                    std::memcpy(&pixel, row + std::size_t(column[x]) * 4, sizeof pixel);
                    out[x] = pixel | 0xFF000000u;
                }
            } else if (cmyk) {
                for (std::size_t x = 0; x < columns.size(); ++x) {
                    uchar rgb[3];
                    Jpeg::cmykToRgb(row + std::size_t(columns[x]) * 4, rgb, 1);
                    out[x] = qRgb(rgb[0], rgb[1], rgb[2]);
                }
            } else {
                for (std::size_t x = 0; x < columns.size(); ++x) {
                    const uchar *p = row + std::size_t(columns[x]) * 3;
                    out[x] = qRgb(p[0], p[1], p[2]);
                }
            }
        }
    }
};

// Where a component is upsampled with context rows (fancy 2:1 vertical
// upsampling), libjpeg-turbo skips rows inside a group by reading them without
// colour conversion: exact, and cheaper than reading them. The conditions are
// libjpeg-turbo's own for choosing those upsamplers, without DCT scaling.
bool upsamplesWithContextRows(const jpeg_decompress_struct &info)
{
    if (!info.do_fancy_upsampling)
        return false;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        if (info.max_v_samp_factor != 2 * component.v_samp_factor)
            continue;
        if (info.max_h_samp_factor == component.h_samp_factor
            || (info.max_h_samp_factor == 2 * component.h_samp_factor && component.downsampled_width > 2))
            return true;
    }
    return false;
}

bool readRows(Decompressor &d, RowSink &sink)
{
    j_decompress_ptr cinfo = &d.cinfo;
    // Once every row is in, an error in what follows the image loses nothing.
    if (setjmp(d.err.jump))
        return d.complete;
    while (cinfo->output_scanline < cinfo->output_height && !sink.bandDone()) {
        const JDIMENSION line = cinfo->output_scanline;
        JDIMENSION count = std::min<JDIMENSION>(rowsAtOnce, cinfo->output_height - line);
        if (sink.sampling) {
            // A row that no drawn row shows is decoded, but not turned into
            // colour: whole row groups (the rows libjpeg's upsampler makes
            // from one row of each component's samples) are skipped. From
            // inside a group libjpeg-turbo 2.1 cannot skip exactly: for
            // layouts upsampled without context rows it hands out the rest
            // of the group after the skip as if it were the rows that follow.
            // There the rest of a group is read and thrown away.
            const JDIMENSION wanted = sink.nextWanted(cinfo->output_height);
            const JDIMENSION group = JDIMENSION(cinfo->max_v_samp_factor);
            const JDIMENSION groupEnd = (line + group - 1) / group * group;
            if (wanted > line && (groupEnd == line || sink.skipsInsideGroups)) {
                jpeg_skip_scanlines(cinfo, groupEnd == line ? wanted - line : std::min(wanted, groupEnd) - line);
                continue;
            }
            count = wanted > line ? std::min(wanted, groupEnd) - line : 1;
        }
        JSAMPROW rows[rowsAtOnce];
        // RGB rows of a whole picture go straight into it.
        const bool direct = sink.pixels && !sink.cmyk;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = direct ? sink.pixels + (line + i) * sink.stride : sink.group + i * sink.groupBytes;
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
        if (got == 0)
            return false;
        if (!direct) {
            for (JDIMENSION i = 0; i < got; ++i)
                sink.rowDecoded(rows[i], int(line + i));
        }
    }
    if (sink.bandDone())
        return true;
    d.complete = true;
    jpeg_finish_decompress(cinfo);
    return true;
}

// A factor the split was proven on: upsampling by 1, 2 or 4 along an axis.
bool splitFactor(int most, int own)
{
    return (most == 1 || most == 2 || most == 4) && own >= 1 && most % own == 0;
}

// What libjpeg computed for the scan once the decoder started. A row of MCUs
// holds MCU_height block rows of each component in the scan, and a block row
// of a component stands for max_v / v picture rows of its samples: in a scan
// of one component that is 8 picture rows, whatever its factors.
Jpeg::BandFrame bandFrameOf(const jpeg_decompress_struct &info)
{
    Jpeg::BandFrame frame{int(info.image_width), int(info.image_height), info.num_components, 0,
                          int(info.MCUs_per_row), int(info.MCU_rows_in_scan), int(info.restart_interval), {}};
    if (info.comps_in_scan != info.num_components || info.comps_in_scan > int(frame.blocks.size()))
        return frame;
    int mcuHeight = 0;
    for (int i = 0; i < info.comps_in_scan; ++i) {
        const jpeg_component_info &c = *info.cur_comp_info[i];
        if (c.DCT_scaled_size != DCTSIZE || !splitFactor(info.max_h_samp_factor, c.h_samp_factor)
            || !splitFactor(info.max_v_samp_factor, c.v_samp_factor))
            return frame;
        const int rows = c.MCU_height * DCTSIZE * (info.max_v_samp_factor / c.v_samp_factor);
        if (mcuHeight != 0 && rows != mcuHeight)
            return frame;
        mcuHeight = rows;
        frame.blocks[std::size_t(i)] = c.MCU_blocks;
    }
    frame.mcuHeight = mcuHeight;
    return frame;
}

// A sampled copy of colour or gray takes each pixel from rows that
// libjpeg-turbo lays out as QRgb does, in one load: the same colour
// conversion, only the bytes in another order. CMYK comes as it is, for
// cmykToRgb().
void sampleColours(Decompressor &d, RowSink &sink)
{
    sink.cmyk = d.cinfo.num_components == 4;
    sink.rgb32 = !sink.cmyk;
    if (sink.rgb32)
        d.cinfo.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
}

void allocateGroup(RowSink &sink, std::vector<uchar> &group, std::size_t rowBytes)
{
    group.resize(rowBytes * rowsAtOnce);
    sink.group = group.data();
    sink.groupBytes = rowBytes;
}

} // namespace

std::optional<Jpeg::Frame> Jpeg::readFrame(const uchar *data, std::size_t size)
{
    MemoryInput input(data, size);
    Decompressor d(input, false, nullptr);
    if (!readHeader(d) || d.source.toFrame.frame() <= 0)
        return std::nullopt;
    return frameOf(d.source.toFrame.frame(), d.cinfo);
}

bool Jpeg::Frame::supported() const
{
    if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
        return false;
    if (precision != 8 || width < 1 || height < 1 || width > maxDimension || height > maxDimension)
        return false;
    if (components.size() != 1 && components.size() != 3 && components.size() != 4)
        return false;
    return std::all_of(components.begin(), components.end(), [](Sampling s) {
        return s.h >= 1 && s.h <= 4 && s.v >= 1 && s.v <= 4;
    });
}
std::uint64_t Jpeg::Frame::memoryNeed(bool multiScan) const
{
    std::uint64_t need = std::uint64_t(bytesPerLine(width)) * std::uint64_t(height);
    if (components.size() == 4)
        need += std::uint64_t(width) * 4;
    if (!multiScan)
        return need;
    // libjpeg keeps every component's blocks, padded to whole sampling units.
    int hMax = 1, vMax = 1;
    for (Sampling s : components) {
        hMax = std::max(hMax, s.h);
        vMax = std::max(vMax, s.v);
    }
    const auto roundUp = [](std::uint64_t value, std::uint64_t step) {
        return step ? (value + step - 1) / step * step : value;
    };
    for (Sampling s : components) {
        const std::uint64_t columns = roundUp(std::uint64_t(width) * s.h, std::uint64_t(hMax) * DCTSIZE) / (std::uint64_t(hMax) * DCTSIZE);
        const std::uint64_t rows = roundUp(std::uint64_t(height) * s.v, std::uint64_t(vMax) * DCTSIZE) / (std::uint64_t(vMax) * DCTSIZE);
        need += roundUp(columns, s.h) * roundUp(rows, s.v) * sizeof(JBLOCK);
    }
    return need;
}

qsizetype Jpeg::bytesPerLine(int width)
{
    return (qsizetype(width) * 3 + 3) & ~qsizetype(3);
}

void Jpeg::cmykToRgb(const uchar *cmyk, uchar *rgb, std::size_t pixels)
{
    for (std::size_t x = 0; x < pixels; ++x, cmyk += 4, rgb += 3) {
        const int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        const int n = std::min({c, m, y, 255 - k});
        rgb[0] = uchar(c - n);
        rgb[1] = uchar(m - n);
        rgb[2] = uchar(y - n);
    }
}

namespace {

// Calls `notice` when it goes, if the stop was set: declared after the
// decoder, it runs before the decoder gives back its memory.
struct StopNotice
{
    const std::atomic<bool> *stop;
    const std::function<void()> &notice;
    ~StopNotice()
    {
        if (notice && stop && stop->load())
            notice();
    }
};

// One band's rows, for the split: its decoder starts in the band's stream.
bool decodeBand(Jpeg::Input &stream, const Jpeg::BandFrame &frame, const Jpeg::Band &band,
                const Jpeg::BandTarget &target, const std::atomic<bool> *stop, const std::atomic<bool> *abandon,
                long *warnings)
{
    Decompressor d(stream, true, stop);
    d.work.abandon = abandon;
    if (!readHeader(d))
        return false;
    const jpeg_decompress_struct &info = d.cinfo;
    if (info.progressive_mode)
        return false;
    d.cinfo.mem->max_memory_to_use = target.memoryBound;
    RowSink sink;
    sampleColours(d, sink);
    if (!startDecompress(d))
        return false;
    // The band's frame is the file's cut at the band's top, and its scan
    // must be laid out as the first decoder's was.
    Jpeg::BandFrame expected = frame;
    expected.height = frame.height - band.top;
    expected.mcuRows = frame.mcuRows - band.top / frame.mcuHeight;
    if (bandFrameOf(info) != expected)
        return false;
    sink.sampling = target.sampling;
    sink.drawn = target.drawn;
    sink.drawnStride = target.drawnStride;
    sink.nextDrawn = band.firstDrawn;
    sink.endDrawn = band.endDrawn;
    sink.top = band.top;
    std::vector<uchar> group;
    allocateGroup(sink, group, std::size_t(frame.width) * 4);
    sink.skipsInsideGroups = upsamplesWithContextRows(d.cinfo);
    const bool done = readRows(d, sink);
    *warnings = d.err.pub.num_warnings;
    return done;
}

} // namespace

Jpeg::Decoded Jpeg::decode(Input &input, std::uint64_t available, const Plan &plan, const std::atomic<bool> *stop,
                           const Split &split, const std::function<void()> &beforeStoppedFree)
{
    Decompressor d(input, true, stop);
    const StopNotice notice{stop, beforeStoppedFree};
    if (!readHeader(d))
        d.fail();
    const int marker = d.source.toFrame.frame();
    if (!decodedKind(marker))
        throw jpegError();
    const jpeg_decompress_struct &info = d.cinfo;
    const Frame frame = frameOf(marker, info);
    if (!frame.supported())
        throw jpegError();

    // What a picture may need is reckoned as if the file and the whole
    // picture were held, whatever this decode keeps: whether a picture is
    // refused does not depend on how it is shown.
    const bool multiScan = info.progressive_mode || info.comps_in_scan < info.num_components;
    const std::uint64_t size = input.size();
    const std::uint64_t need = frame.memoryNeed(multiScan);
    if (!MemoryBudget::fits(size + need, available))
        throw Exception(QStringLiteral("Out of memory"));
    input.needs(need);
    const qsizetype stride = bytesPerLine(frame.width);
    const std::uint64_t pixelBytes = std::uint64_t(stride) * std::uint64_t(frame.height);
    // What is left of the budget bounds libjpeg's whole-image buffers (0 would
    // mean no bound). Its tables and row buffers, which it holds before those
    // and counts against the same bound, come on top: without them a picture
    // that the budget admits would be refused.
    const std::uint64_t bound = available / 2 - size - pixelBytes + libjpegWorkingMemory(frame);
    d.cinfo.mem->max_memory_to_use = long(std::clamp<std::uint64_t>(bound, 1, LONG_MAX));

    Decoded result{QSize(frame.width, frame.height), {}, {}};
    const std::optional<Sampling> sampling = plan ? plan(result.size) : std::nullopt;
    RowSink sink;
    sink.cmyk = frame.components.size() == 4;
    if (sampling)
        sampleColours(d, sink);

    // The rows' memory only once the scans are in: a file whose scans go past
    // the bound fails before it is allocated, and so does a stopped decode.
    if (!startDecompress(d))
        d.fail();
    if (stop && stop->load())
        throw jpegError();

    if (sampling) {
        result.sampled = QImage(int(sampling->columns.size()), int(sampling->rows.size()), QImage::Format_RGB32);
        if (!sampling->columns.empty() && !sampling->rows.empty()) {
            if (result.sampled.isNull())
                throw Exception(QStringLiteral("Out of memory"));
            sink.drawn = reinterpret_cast<QRgb *>(result.sampled.bits());
            sink.drawnStride = std::size_t(result.sampled.bytesPerLine()) / sizeof(QRgb);
        }
        sink.sampling = &*sampling;
        sink.endDrawn = sampling->rows.size();
    } else {
        result.whole = QImage(frame.width, frame.height, QImage::Format_RGB888);
        if (result.whole.isNull())
            throw Exception(QStringLiteral("Out of memory"));
        sink.pixels = result.whole.bits();
        sink.stride = std::size_t(result.whole.bytesPerLine());
    }
    std::vector<uchar> group;
    if (sampling || sink.cmyk)
        allocateGroup(sink, group, std::size_t(frame.width) * (sink.cmyk || sink.rgb32 ? 4 : 3));
    sink.skipsInsideGroups = upsamplesWithContextRows(d.cinfo);

    // A file of one scan read without a warning so far can be split; the
    // first band is this decoder's. Should any band fail or meet something
    // to warn of, this decoder goes on alone, as if there were no split.
    const BandFrame bandFrame = bandFrameOf(info);
    const std::vector<Band> bands = sink.drawn && !multiScan && d.err.pub.num_warnings == 0
                                        ? planBands(bandFrame, *sampling, split)
                                        : std::vector<Band>{};
    if (bands.size() > 1) {
        const BandTarget target{&*sampling, sink.drawn, sink.drawnStride, d.cinfo.mem->max_memory_to_use};
        BandSplit others(*split.file, bandFrame, bands, target, stop, decodeBand);
        sink.endDrawn = bands[1].firstDrawn;
        if (!readRows(d, sink))
            d.fail();
        if (others.finish(d.err.pub.num_warnings == 0))
            return result;
        sink.endDrawn = sampling->rows.size();
    }
    if (!readRows(d, sink))
        d.fail();
    return result;
}
