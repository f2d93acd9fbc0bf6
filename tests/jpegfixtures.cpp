#include "jpegfixtures.h"

#include <QFile>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using JpegFixtures::ErrorManager;

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void silent(j_common_ptr) {}

// C-style under setjmp: the output is malloc'd by libjpeg.
bool compress(const uchar *samples, int width, int height, const JpegFixtures::Options &options,
              unsigned char **out, unsigned long *outSize)
{
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = err.use();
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
    jpeg_set_defaults(&cinfo);
    if (options.stored != JCS_UNKNOWN)
        jpeg_set_colorspace(&cinfo, options.stored);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.hSampling > 0) {
        cinfo.comp_info[0].h_samp_factor = options.hSampling;
        cinfo.comp_info[0].v_samp_factor = options.vSampling;
    }
    if (options.arithmetic)
        cinfo.arith_code = TRUE;
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_scan_info scans[MAX_COMPONENTS];
    if (options.nonInterleaved) {
        for (int c = 0; c < cinfo.num_components; ++c)
            scans[c] = {1, {c}, 0, 63, 0, 0};
        cinfo.scan_info = scans;
        cinfo.num_scans = cinfo.num_components;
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

uchar *decompress(const QByteArray &jpeg, J_COLOR_SPACE output, int *width, int *height, std::size_t *size)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    uchar *pixels = nullptr;
    cinfo.err = err.use();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const uchar *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = output;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components);
    *size = stride * cinfo.output_height;
    *width = int(cinfo.output_width);
    *height = int(cinfo.output_height);
    // Not touched after a longjmp: a failing decode leaks it, which a test can afford.
    pixels = static_cast<uchar *>(std::malloc(*size));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

} // namespace

QByteArray JpegFixtures::encode(const QByteArray &samples, int width, int height, const Options &options)
{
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
        for (qsizetype i = 0; i < samples.size() / 3; ++i)
            samples[i] = samples[i * 3 + 1];
        samples.truncate(samples.size() / 3);
    }
    return encode(samples, image.width(), image.height(), options);
}

jpeg_error_mgr *JpegFixtures::ErrorManager::use()
{
    jpeg_std_error(&pub);
    pub.error_exit = errorExit;
    pub.output_message = silent;
    return &pub;
}

QByteArray JpegFixtures::decode(const QByteArray &jpeg, J_COLOR_SPACE output, int *width, int *height)
{
    int w = 0, h = 0;
    std::size_t size = 0;
    uchar *pixels = decompress(jpeg, output, &w, &h, &size);
    if (!pixels)
        return {};
    QByteArray result(reinterpret_cast<const char *>(pixels), qsizetype(size));
    std::free(pixels);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return result;
}

QByteArray JpegFixtures::withFrame(QByteArray jpeg, int marker, int precision, int width, int height)
{
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        const int code = uchar(jpeg[i + 1]);
        const int length = uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]);
        if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            jpeg[i + 1] = char(marker);
            jpeg[i + 4] = char(precision);
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width);
            return jpeg;
        }
        i += 2 + length;
    }
    return {};
}

QByteArray JpegFixtures::packedRgb(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    bytes.reserve(qsizetype(rgb.width()) * rgb.height() * 3);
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
            const int block = (x / 8) * 7 + (y / 8) * 13;
            line[x * 3] = uchar(block * 37);
            line[x * 3 + 1] = uchar(block * 91 + 40);
            line[x * 3 + 2] = uchar(block * 53 + 200);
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
    return ::close(fd) == 0 && written;
}
