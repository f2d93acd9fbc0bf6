// SPDX-License-Identifier: MIT
#include "jpegfixtures.h"

#include "jpeg/jpegdecoder.h"

#include <QFile>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <jerror.h>

namespace {

using JpegFixtures::ErrorManager;

// Makes JPEG files for tests and decodes them with plain libjpeg as a reference. Files come from
// compress(), which encode() wraps, or are put together byte by byte from segment() and BitWriter
// where no encoder would write them; withFrame() and repeatScans() alter finished ones. Decoding
// runs through decompress(), with its state in a Decompression that countWork() also reaches to
// stop files whose scans cost too much. libjpeg reports fatal errors by a call that must not
// return, so this handler jumps back to the setjmp of the running function, which cleans up. The
// cast needs pub at the start of ErrorManager.
[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void silent(j_common_ptr) {}

// Negative levels are warnings, the others mere traces, which are ignored. For extraneous data the
// first message parameter is the number of bytes libjpeg skipped; countWork() takes these off the
// coded bytes.
void countWarning(j_common_ptr cinfo, int level)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (level < 0) {
        if (err->pub.msg_code == JWRN_EXTRANEOUS_DATA)
            err->discarded += err->pub.msg_parm.i[0];
        ++err->pub.num_warnings;
    }
}

// The entropy-coded bytes of a file in memory, counted as far as asked.
struct EntropyCount
{
    qsizetype at = 2; // after SOI
    bool inScan = false;
    std::uint64_t bytes = 0;

    // Goes on from where the last call stopped, so asking at each new scan walks the file only
    // once in all. A segment may carry `at` beyond end; the next call then starts there.
    void upTo(const QByteArray &jpeg, qsizetype end)
    {
        const auto byte = [&](qsizetype i) { return uchar(jpeg[i]); };
        while (at < end && at < jpeg.size()) {
            if (byte(at) != 0xFF) {
                // Adds 1 within a scan and 0 outside it.
                bytes += inScan;
                ++at;
                continue;
            }
            // A marker may be preceded by any number of 0xFF fill bytes; the last one belongs to
            // the code.
            qsizetype code = at + 1;
            while (code < jpeg.size() && byte(code) == 0xFF)
                ++code;
            if (code >= jpeg.size())
                return;
            const int marker = byte(code);
            // Inside a scan FF 00 stands for one coded byte FF, so it counts once.
            if (inScan && marker == 0x00) {
                ++bytes;
                at = code + 1;
                continue;
            }
            // These markers have no length field and do not end the scan: after a restart marker
            // the coded data goes on.
            if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at = code + 1;
                continue;
            }
            if (marker == 0xD8 || marker == 0xD9) {
                inScan = false;
                at = code + 1;
                continue;
            }
            inScan = false;
            if (code + 2 >= jpeg.size())
                return;
            const int length = byte(code + 1) << 8 | byte(code + 2);
            // The length includes its own two bytes. For FF DA 00 08, `at` moves 8 bytes past the
            // marker code, to the first coded byte. A length below 2 is taken as 2, so the field
            // itself is still passed.
            at = code + 1 + std::max(length, 2);
            inScan = marker == 0xDA && length >= 2;
        }
    }
};

// C-style under setjmp: the output is malloc'd by libjpeg.
bool compress(const uchar *samples, int width, int height, const JpegFixtures::Options &options,
              unsigned char **out, unsigned long *outSize)
{
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = err.use();
    // Reached a second time, with a nonzero value, when errorExit() jumps. cinfo began zeroed, so
    // destroying it works however early the error came.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.in_color_space = options.input;
    cinfo.input_components = options.input == JCS_GRAYSCALE ? 1 : options.input == JCS_CMYK ? 4 : 3;
    // The order matters from here: the defaults depend on the input colour space set above, and
    // choosing a stored colour space resets the components, so it has to come before the sampling
    // factors.
    jpeg_set_defaults(&cinfo);
    if (options.stored != JCS_UNKNOWN)
        jpeg_set_colorspace(&cinfo, options.stored);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    // Sets the first component only; 0 leaves libjpeg's default. The sampling list below is
    // applied later and wins where both are given.
    if (options.hSampling > 0) {
        cinfo.comp_info[0].h_samp_factor = options.hSampling;
        cinfo.comp_info[0].v_samp_factor = options.vSampling;
    }
    for (int c = 0; c < std::min<int>(int(options.sampling.size()), cinfo.num_components); ++c) {
        // One byte holds both factors, the horizontal in the high half: 0x42 means 4 across and 2
        // down.
        cinfo.comp_info[c].h_samp_factor = options.sampling[c] >> 4;
        cinfo.comp_info[c].v_samp_factor = options.sampling[c] & 15;
    }
    cinfo.restart_interval = unsigned(options.restartInterval);
    cinfo.optimize_coding = options.optimize;
    if (options.arithmetic)
        cinfo.arith_code = TRUE;
    // The script is built from the number of components and the stored colour space, so both must
    // be settled by now.
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    // libjpeg keeps only a pointer to the script, so the array has to live in this scope until
    // compression ends.
    jpeg_scan_info scans[MAX_COMPONENTS];
    if (options.nonInterleaved) {
        // One scan for each component with all its coefficients, 0 to 63, at full precision.
        for (int c = 0; c < cinfo.num_components; ++c)
            scans[c] = {1, {c}, 0, 63, 0, 0};
        cinfo.scan_info = scans;
        cinfo.num_scans = cinfo.num_components;
    }
    // Comes last, so a script given by the caller replaces the progressive and the non-interleaved
    // one.
    if (!options.scans.isEmpty()) {
        cinfo.scan_info = options.scans.constData();
        cinfo.num_scans = int(options.scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = std::size_t(width) * std::size_t(cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uchar *>(samples) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Kept outside the function that calls setjmp, so that its values are still valid after a jump.
// libjpeg holds pointers into it, so it must stay in place while decoding runs.
struct Decompression
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    JpegFixtures::ScanBound bound;
    const QByteArray *jpeg = nullptr;
    EntropyCount entropy;
    int scan = 0; // the last one counted
    std::uint64_t blocks = 0;
    bool tooMuchWork = false;
};

// The blocks the scans walk: a scan of one component that component's
// blocks, an interleaved scan its MCUs' blocks, padding included.
void countWork(j_common_ptr common)
{
    auto *cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto *d = static_cast<Decompression *>(cinfo->client_data);
    // libjpeg calls this many times in one scan; the scan is added once, when its number first
    // shows up. A bound with 0 passes switches the counting off.
    if (d->bound.passes == 0 || cinfo->input_scan_number == d->scan)
        return;
    d->scan = cinfo->input_scan_number;
    if (cinfo->comps_in_scan == 1)
        d->blocks += std::uint64_t(cinfo->cur_comp_info[0]->width_in_blocks) * cinfo->cur_comp_info[0]->height_in_blocks;
    else
        d->blocks += std::uint64_t(cinfo->MCUs_per_row) * cinfo->MCU_rows_in_scan * std::uint64_t(cinfo->blocks_in_MCU);
    std::uint64_t pass = 0;
    for (int i = 0; i < cinfo->num_components; ++i)
        pass += std::uint64_t(cinfo->comp_info[i].width_in_blocks) * cinfo->comp_info[i].height_in_blocks;
    // One walk over all components counts as at least 16384 blocks, so that small pictures are not
    // refused for a few extra scans.
    pass = std::max<std::uint64_t>(pass, 1 << 14);
    d->entropy.upTo(*d->jpeg, reinterpret_cast<const char *>(cinfo->src->next_input_byte) - d->jpeg->constData());
    // Skipped bytes lie within the scan and were counted as coded, though they gave no blocks. The
    // numbers are unsigned, so a larger discarded count must end at 0 and not wrap round.
    const auto discarded = std::uint64_t(d->err.discarded);
    const std::uint64_t coded = d->entropy.bytes > discarded ? d->entropy.bytes - discarded : 0;
    // With 256, 12 and 2048, a gray 2000 x 2000 frame has 62500 blocks a pass. At 4 coded bytes a
    // scan, 13 scans walk 812500 blocks, within 750000 + 2048 * 48 = 848304. The 14th makes
    // 875000, above the 864688 that even 56 bytes would allow.
    const std::uint64_t allowed
        = std::min(d->bound.passes * pass, d->bound.cheapPasses * pass + d->bound.blocksPerByte * coded);
    if (d->blocks > allowed) {
        // Set before the error is raised, because ERREXIT does not come back: it jumps into
        // decompress(), which reads the flag.
        d->tooMuchWork = true;
        ERREXIT(cinfo, JERR_NOTIMPL);
    }
}

// C-style under setjmp: everything that outlives a longjmp belongs to the
// caller. pixels gets the rows, packed; false when libjpeg stopped before the last one.
bool decompress(Decompression &d, const QByteArray &jpeg, J_COLOR_SPACE output, QByteArray &pixels, int *width,
                int *height)
{
    j_decompress_ptr cinfo = &d.cinfo;
    cinfo->err = d.err.use();
    if (setjmp(d.err.jump)) {
        // An error after the last row, as while finishing the file, leaves a complete picture and
        // counts as success. The height is tested because both numbers are 0 before decoding has
        // started.
        const bool whole = cinfo->output_height > 0 && cinfo->output_scanline == cinfo->output_height
                           && !d.tooMuchWork;
        jpeg_destroy_decompress(cinfo);
        return whole;
    }
    jpeg_create_decompress(cinfo);
    d.jpeg = &jpeg;
    d.progress.progress_monitor = countWork;
    cinfo->progress = &d.progress;
    cinfo->client_data = &d;
    jpeg_mem_src(cinfo, reinterpret_cast<const uchar *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(cinfo, TRUE);
    // Reading the header fills in default settings, so these have to follow it, and they must come
    // before the start, which fixes them.
    cinfo->out_color_space = output;
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->do_fancy_upsampling = TRUE;
    // Smoothing would invent detail for progressive files whose later scans are missing; without
    // it the pixels come from the received coefficients alone.
    cinfo->do_block_smoothing = FALSE;
    jpeg_start_decompress(cinfo);
    const std::size_t stride = std::size_t(cinfo->output_width) * std::size_t(cinfo->output_components);
    *width = int(cinfo->output_width);
    *height = int(cinfo->output_height);
    pixels.resize(qsizetype(stride * cinfo->output_height));
    // A file cut short still fills its rows: libjpeg's memory source supplies an end marker and
    // only warns.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = reinterpret_cast<uchar *>(pixels.data()) + cinfo->output_scanline * stride;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    jpeg_destroy_decompress(cinfo);
    return true;
}

} // namespace

// samples must hold width * height pixels without row padding, with 1, 3 or 4 bytes each as
// options.input asks. The result is empty when libjpeg refuses the options.
QByteArray JpegFixtures::encode(const QByteArray &samples, int width, int height, const Options &options)
{
    // A null buffer makes libjpeg allocate one with malloc, hence free() below.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    QByteArray result;
    if (compress(reinterpret_cast<const uchar *>(samples.constData()), width, height, options, &out, &size))
        result = QByteArray(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return result;
}

QByteArray JpegFixtures::encode(const QImage &image, const Options &options)
{
    QByteArray samples = packedRgb(image);
    if (options.input == JCS_GRAYSCALE) {
        // Keeps the green sample of each pixel. Working in place is possible because the write
        // position i never passes the read position i * 3 + 1.
        for (qsizetype i = 0; i < samples.size() / 3; ++i)
            samples[i] = samples[i * 3 + 1];
        samples.truncate(samples.size() / 3);
    } else if (options.input == JCS_CMYK) {
        QByteArray cmyk;
        cmyk.reserve(samples.size() / 3 * 4);
        // Takes red, green and blue as the first three inks and makes the fourth from red xor
        // blue: 12, 99, 10 becomes 12, 99, 10, 6.
        for (qsizetype i = 0; i < samples.size(); i += 3)
            cmyk.append(samples.mid(i, 3)).append(char(samples[i] ^ samples[i + 2]));
        samples = cmyk;
    }
    return encode(samples, image.width(), image.height(), options);
}

jpeg_error_mgr *JpegFixtures::ErrorManager::use()
{
    // Fills in the whole table, so the handlers must be replaced after it. Messages are silenced
    // because broken files are expected input here.
    jpeg_std_error(&pub);
    pub.error_exit = errorExit;
    pub.emit_message = countWarning;
    pub.output_message = silent;
    return &pub;
}

// Returns packed rows in the colour space asked for. width and height may be null and are written
// only on success.
QByteArray JpegFixtures::decode(const QByteArray &jpeg, J_COLOR_SPACE output, int *width, int *height)
{
    Decompression d;
    QByteArray pixels;
    int w = 0, h = 0;
    if (!decompress(d, jpeg, output, pixels, &w, &h))
        return {};
    if (width)
        *width = w;
    if (height)
        *height = h;
    return pixels;
}

QByteArray JpegFixtures::shownPixels(const QByteArray &jpeg, ScanBound bound, bool *tooMuchWork)
{
    const int components = readHeader(jpeg).components;
    Decompression d;
    d.bound = bound;
    QByteArray pixels;
    int w = 0, h = 0;
    // libjpeg has no conversion from four inks to RGB, so such files are decoded to CMYK and
    // converted below by Jpeg::cmykToRgb.
    const J_COLOR_SPACE output = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    const bool whole = decompress(d, jpeg, output, pixels, &w, &h);
    // Written before the early return, so that a caller can tell a file given up for its work from
    // one that libjpeg could not decode.
    if (tooMuchWork)
        *tooMuchWork = d.tooMuchWork;
    if (!whole)
        return {};
    if (output == JCS_RGB)
        return pixels;
    QByteArray rgb;
    rgb.reserve(qsizetype(w) * h * 3);
    if (output == JCS_GRAYSCALE) {
        for (char sample : pixels)
            rgb.append(3, sample);
        return rgb;
    }
    const qsizetype count = pixels.size() / 4;
    rgb.resize(count * 3);
    Jpeg::cmykToRgb(reinterpret_cast<const uchar *>(pixels.constData()), reinterpret_cast<uchar *>(rgb.data()),
                    std::size_t(count));
    return rgb;
}

// Stops at the first scan header without decoding any pixels, so a good result says nothing about
// the coded data.
JpegFixtures::Header JpegFixtures::readHeader(const QByteArray &jpeg)
{
    Decompression d;
    Header header;
    j_decompress_ptr cinfo = &d.cinfo;
    cinfo->err = d.err.use();
    if (setjmp(d.err.jump)) {
        jpeg_destroy_decompress(cinfo);
        return {};
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const uchar *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(cinfo, TRUE);
    header = {true, int(cinfo->image_width), int(cinfo->image_height), cinfo->num_components, cinfo->data_precision,
              bool(cinfo->arith_code)};
    jpeg_destroy_decompress(cinfo);
    return header;
}

// Overwrites the frame header in a copy and leaves the coded data alone, so the frame may promise
// more blocks than the scans hold. Empty when the walk finds no frame.
QByteArray JpegFixtures::withFrame(QByteArray jpeg, int marker, int precision, int width, int height)
{
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        const int code = uchar(jpeg[i + 1]);
        const int length = uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]);
        // C4, C8 and CC lie in the same range but are not frames.
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            jpeg[i + 1] = char(marker);
            jpeg[i + 4] = char(precision);
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width);
            return jpeg;
        }
        // The length counts its own two bytes but not the marker's: FF DB 00 43 is 2 + 67 bytes
        // long.
        i += 2 + length;
    }
    return {};
}

// Repeats everything from the first scan header up to the end marker, including tables between the
// scans. A file with 6 scans repeated 43 times has 258. The file needs both markers.
QByteArray JpegFixtures::repeatScans(const QByteArray &jpeg, int times)
{
    const qsizetype first = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    return jpeg.left(first) + jpeg.mid(first, end - first).repeated(times) + jpeg.mid(end);
}

namespace {

QByteArray segment(int marker, const QByteArray &body)
{
    // Two bytes hold the length, themselves included, so a body may have at most 65533 bytes; one
    // of 65 gives 00 43.
    const int length = int(body.size()) + 2;
    return QByteArray("\xFF", 1).append(char(marker)).append(char(length >> 8)).append(char(length)).append(body);
}

// Bits into stuffed entropy-coded bytes.
struct BitWriter
{
    QByteArray data;
    std::uint32_t bits = 0;
    int count = 0;

    void put(std::uint32_t value, int length)
    {
        // value must fit in length bits. Fewer than 8 bits wait between calls, and older ones
        // already written fall off the top. Putting 0 in 1 bit and 0x7FFF in 15 writes 7F FF, then
        // the stuffed 00.
        bits = bits << length | value;
        count += length;
        while (count >= 8) {
            count -= 8;
            const char byte = char(bits >> count);
            data.append(byte);
            if (uchar(byte) == 0xFF)
                data.append('\0');
        }
    }
    // Pads the last byte with ones, as encoders do.
    QByteArray flushed()
    {
        // With 3 bits waiting, five ones are added. They go through put(), so a last byte that
        // becomes FF is stuffed as well.
        if (count > 0)
            put((1u << (8 - count)) - 1, 8 - count);
        return data;
    }
};

} // namespace

// Builds a gray baseline file whose DC value rises by 32767 in each of the first climb blocks, so
// two of them already give 65534, beyond 16 bits. The quantisation table holds only ones, which
// leaves the coded values unscaled.
QByteArray JpegFixtures::dcClimb(int width, int height, int climb)
{
    QByteArray jpeg("\xFF\xD8", 2);
    jpeg += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    jpeg += segment(0xC0, QByteArray("\x08", 1).append(char(height >> 8)).append(char(height)).append(char(width >> 8))
                              .append(char(width)).append("\x01\x01\x11\x00", 4));
    // One DC code, "0", for category 15; one AC code, "0", for the end of block.
    jpeg += segment(0xC4, QByteArray("\x00\x01", 2) + QByteArray(15, '\0') + QByteArray("\x0F", 1));
    jpeg += segment(0xC4, QByteArray("\x10\x01", 2) + QByteArray(15, '\0') + QByteArray("\x00", 1));
    jpeg += segment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
    BitWriter out;
    const std::int64_t blocks = std::int64_t((width + 7) / 8) * ((height + 7) / 8);
    for (std::int64_t b = 0; b < blocks; ++b) {
        // After the climb the blocks go down and up in turn, starting with down, so the sum stays
        // at the top or one step below it.
        const bool up = b < climb || (b - climb) % 2 == 1;
        out.put(0, 1);
        // Fifteen bits with a leading one are the value itself; with a leading zero, 32767 is
        // subtracted, so all zeros mean -32767.
        out.put(up ? 0x7FFF : 0, 15); // +32767 or -32767
        out.put(0, 1);
    }
    return jpeg + out.flushed() + QByteArray("\xFF\xD9", 2);
}

// Each scan covers the AC coefficients of a gray frame with runs * 32767 blocks of nothing. A 2000
// x 2000 frame has 62500 blocks, so 2 runs are enough, at 30 bits padded to 4 bytes before
// stuffing.
QByteArray JpegFixtures::endOfBandScans(int width, int height, int scans, int runs)
{
    QByteArray jpeg("\xFF\xD8", 2);
    jpeg += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    jpeg += segment(0xC2, QByteArray("\x08", 1).append(char(height >> 8)).append(char(height)).append(char(width >> 8))
                              .append(char(width)).append("\x01\x01\x11\x00", 4));
    // One AC code, "0", for the end-of-band run of 2^14 blocks and more.
    jpeg += segment(0xC4, QByteArray("\x10\x01", 2) + QByteArray(15, '\0') + QByteArray("\xE0", 1));
    // Each run: the code and 14 bits that make it 32767 blocks long.
    BitWriter out;
    // The top one of the 15 bits is the code "0"; the other 14 are all ones and add 16383 to
    // 16384.
    for (int i = 0; i < runs; ++i)
        out.put(0x3FFF, 15);
    const QByteArray scan = segment(0xDA, QByteArray("\x01\x01\x00\x01\x3F\x00", 6)) + out.flushed();
    return jpeg + scan.repeated(scans) + QByteArray("\xFF\xD9", 2);
}

QByteArray JpegFixtures::packedRgb(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    bytes.reserve(qsizetype(rgb.width()) * rgb.height() * 3);
    // QImage pads its rows to a multiple of 4 bytes, so only the used part is copied: 105 of 108
    // bytes at width 35.
    for (int y = 0; y < rgb.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), qsizetype(rgb.width()) * 3);
    return bytes;
}

QImage JpegFixtures::blocks(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // Constant within each 8 x 8 square, and the samples wrap at 256. The second square of
            // the top row has block 7 and the colour 3, 165, 59.
            const int block = (x / 8) * 7 + (y / 8) * 13;
            line[x * 3] = uchar(block * 37);
            line[x * 3 + 1] = uchar(block * 91 + 40);
            line[x * 3 + 2] = uchar(block * 53 + 200);
        }
    }
    return image;
}

QImage JpegFixtures::noise(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x) {
            // Unsigned arithmetic wraps, so the same seed gives the same picture everywhere. The
            // sample comes from bits 16 to 23, because the low bits of such a generator repeat
            // quickly.
            seed = seed * 1103515245u + 12345u;
            line[x] = uchar(seed >> 16);
        }
    }
    return image;
}

bool JpegFixtures::writeFile(const QByteArray &name, const QByteArray &bytes)
{
    // POSIX, so that a name's bytes are used exactly as given.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    // close() stands first so that it runs even after a failed or short write. Its result counts
    // too, as some write errors are reported only there.
    return ::close(fd) == 0 && written;
}
