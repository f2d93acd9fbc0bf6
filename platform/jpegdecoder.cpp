#include "platform/jpegdecoder.h"

#include "platform/exception.h"
#include "platform/largebuffer.h"
#include "platform/memorybudget.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr int maxDimension = 65500;

// Each scan walks every block of its components again, however little data it
// holds, so a small file of many scans could cost minutes. What all scans
// together walk is bounded instead, by the picture and by the file's size.
// Scripts that send every coefficient alone, in up to four bit planes, walk
// every block 256 times at most; libjpeg's own walk it 5 to 6 times. Every
// real file carries at least one bit for each block in its first DC scan, so
// 2048 blocks for each of its bytes, beyond a dozen passes for a file cut
// short, leave room for all such scripts, while a small file over a big
// frame gets little more than a dozen passes. A small picture is counted as
// one of 1 MP: at about 15 ns a block its 256 passes take some 60 ms.
constexpr std::uint64_t mostPasses = 256;
constexpr std::uint64_t cheapPasses = 12;
constexpr std::uint64_t blocksPerByte = 2048;
constexpr std::uint64_t smallestPass = std::uint64_t(1) << 14;

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// libjpeg keeps counting warnings (corrupt or cut data); the program prints nothing.
void outputMessage(j_common_ptr) {}

// The blocks the scans walked so far, against what the picture allows.
struct ScanWork
{
    jpeg_progress_mgr pub; // first: libjpeg hands it back as cinfo->progress
    const std::atomic<bool> *stop = nullptr;
    std::uint64_t fileSize = 0; // set before the header is read
    int scan = 0; // the last one counted
    std::uint64_t blocks = 0;
    std::uint64_t allowance = 0;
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

// A pass is one walk over every block of every component, at least smallestPass.
std::uint64_t allowanceFor(const jpeg_decompress_struct &cinfo, std::uint64_t fileSize)
{
    std::uint64_t pass = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        pass += std::uint64_t(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
    pass = std::max(pass, smallestPass);
    return std::min(mostPasses * pass, cheapPasses * pass + blocksPerByte * fileSize);
}

// libjpeg calls it before each row of blocks it reads in, and by then it has
// set up the scan that row belongs to; also for every jpeg_read_scanlines().
// Asked to stop, the decode ends within one row of blocks.
void monitorProgress(j_common_ptr common)
{
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto *work = reinterpret_cast<ScanWork *>(cinfo->progress);
    if (work->stop && work->stop->load(std::memory_order_relaxed)) {
        cinfo->err->msg_code = 0;
        cinfo->err->error_exit(common);
    }
    if (cinfo->input_scan_number == work->scan)
        return;
    work->scan = cinfo->input_scan_number;
    work->blocks += blocksInScan(*cinfo);
    if (work->blocks > work->allowance)
        ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, work->scan);
}

// The libjpeg object, destroyed whatever happens. It starts zeroed, so
// destroying it is safe even when creating it failed.
struct Decompressor
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    ScanWork work{};
    bool complete = false; // every row delivered

    explicit Decompressor(const std::atomic<bool> *stop)
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.pub.output_message = outputMessage;
        work.pub.progress_monitor = monitorProgress;
        work.stop = stop;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    Exception failure() const
    {
        const int code = err.pub.msg_code;
        if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE)
            return Exception(QStringLiteral("Out of memory"));
        return Exception(QStringLiteral("JPEG error"));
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

// libjpeg leaves by longjmp on errors: the two functions that call it hold
// nothing with a destructor.
bool readHeader(Decompressor &d, const uchar *data, std::size_t size)
{
    j_decompress_ptr cinfo = &d.cinfo;
    if (setjmp(d.err.jump))
        return false;
    jpeg_create_decompress(cinfo);
    // Creating clears the object.
    cinfo->progress = &d.work.pub;
    jpeg_mem_src(cinfo, data, size);
    jpeg_read_header(cinfo, TRUE);
    d.work.allowance = allowanceFor(*cinfo, d.work.fileSize);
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

// Rows go straight into the picture; CMYK ones through a one-row scratch.
bool readRows(Decompressor &d, uchar *pixels, std::size_t stride, uchar *cmykRow)
{
    j_decompress_ptr cinfo = &d.cinfo;
    // Once every row is in, an error in what follows the image loses nothing.
    if (setjmp(d.err.jump))
        return d.complete;
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION line = cinfo->output_scanline;
        if (cmykRow) {
            JSAMPROW row = cmykRow;
            if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
                return false;
            Jpeg::cmykToRgb(cmykRow, pixels + line * stride, cinfo->output_width);
        } else {
            JSAMPROW rows[16];
            const JDIMENSION count = std::min<JDIMENSION>(16, cinfo->output_height - line);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = pixels + (line + i) * stride;
            if (jpeg_read_scanlines(cinfo, rows, count) == 0)
                return false;
        }
    }
    d.complete = true;
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

int Jpeg::frameMarker(const uchar *data, std::size_t size)
{
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    std::size_t i = 2;
    for (;;) {
        // Like libjpeg, skip stray bytes, fill bytes and stuffed zeros up to a marker.
        int marker = 0;
        while (marker == 0) {
            while (i < size && data[i] != 0xFF)
                ++i;
            while (i < size && data[i] == 0xFF)
                ++i;
            if (i >= size)
                return 0;
            marker = data[i++];
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length follows
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return 0; // a second SOI, or the end or a scan before any frame
        if (size - i < 2)
            return 0;
        const std::size_t length = std::size_t(data[i]) << 8 | data[i + 1];
        // Like libjpeg, step over an application or comment segment too short
        // to hold its own length.
        if (length < 2 && ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) {
            i += 2;
            continue;
        }
        if (length < 2 || size - i < length)
            return 0;
        // 0xC4 and 0xCC are tables; every other 0xCn starts a frame (0xC8 is reserved).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)
            return marker;
        i += length;
    }
}

std::optional<Jpeg::Frame> Jpeg::readFrame(const uchar *data, std::size_t size)
{
    const int marker = frameMarker(data, size);
    Decompressor d(nullptr);
    if (!marker || !readHeader(d, data, size))
        return std::nullopt;
    return frameOf(marker, d.cinfo);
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

QImage Jpeg::decode(const uchar *data, std::size_t size, std::uint64_t available, const std::atomic<bool> *stop)
{
    // Other kinds of frame are refused before libjpeg reads anything.
    const int marker = frameMarker(data, size);
    if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
        throw jpegError();
    Decompressor d(stop);
    d.work.fileSize = size;
    if (!readHeader(d, data, size))
        throw d.failure();
    const jpeg_decompress_struct &info = d.cinfo;
    const Frame frame = frameOf(marker, info);
    if (!frame.supported())
        throw jpegError();

    // The file's bytes stay in memory while it decodes.
    const bool multiScan = info.progressive_mode || info.comps_in_scan < info.num_components;
    if (!MemoryBudget::fits(size + frame.memoryNeed(multiScan), available))
        throw Exception(QStringLiteral("Out of memory"));
    const qsizetype stride = bytesPerLine(frame.width);
    const std::uint64_t pixelBytes = std::uint64_t(stride) * std::uint64_t(frame.height);
    // What is left of the budget bounds libjpeg's whole-image buffers (0 would
    // mean no bound). Its tables and row buffers, which it holds before those
    // and counts against the same bound, come on top: without them a picture
    // that the budget admits would be refused.
    const std::uint64_t bound = available / 2 - size - pixelBytes + libjpegWorkingMemory(frame);
    d.cinfo.mem->max_memory_to_use = long(std::clamp<std::uint64_t>(bound, 1, LONG_MAX));

    // The pixels only once the scans are in: a file whose scans go past the
    // bound fails before they are allocated, and so does a stopped decode.
    if (!startDecompress(d))
        throw d.failure();
    if (stop && stop->load())
        throw jpegError();
    LargeBuffer pixels(pixelBytes);
    // A decode that can be stopped runs beside the GUI thread: it faults its
    // pages in itself, row by row, so that no helper competes with the GUI
    // thread and a stop takes effect at once.
    std::optional<Prefault> prefault;
    if (!stop)
        prefault.emplace(pixels);
    std::vector<uchar> cmykRow(frame.components.size() == 4 ? std::size_t(frame.width) * 4 : 0);
    if (!readRows(d, pixels.data(), std::size_t(stride), cmykRow.empty() ? nullptr : cmykRow.data()))
        throw d.failure();
    return pixels.intoImage(frame.width, frame.height, stride, QImage::Format_RGB888);
}
