// SPDX-License-Identifier: MIT
#include "fuzzoracle.h"

#include "jpegfixtures.h"
#include "layouttable.h"
#include "base/exception.h"
#include "jpeg/memorybudget.h"
#include "jpeg/picture.h"

#include <QImage>

#include <algorithm>
#include <exception>

using namespace JpegFixtures;

namespace {

// No encoder's scans walk the picture's blocks more often than 256 times,
// nor more than a dozen times plus 2048 blocks for each coded byte before them;
// the program may refuse a file whose scans do as too much work, and the
// oracle stops decoding there.
constexpr ScanBound mostWork{.passes = 256, .cheapPasses = 12, .blocksPerByte = 2048};

// The first frame marker, walking the segments from SOI by their lengths;
// -1 when the walk meets anything else first.
int firstFrameMarker(const std::uint8_t *data, std::size_t size)
{
    std::size_t i = 2;
    while (i + 4 <= size && data[i] == 0xFF) {
        const int marker = data[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)
            return marker;
        if (marker < 0xC0 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA || (marker >= 0xD0 && marker <= 0xD7))
            return -1;
        i += 2 + (std::size_t(data[i + 2]) << 8 | data[i + 3]);
    }
    return -1;
}

// Whether the program takes a file with this header: Huffman-coded baseline,
// extended or progressive, 8-bit, at most 65500 wide and tall, 1, 3 or 4 components.
bool accepted(const Header &header, int frameMarker)
{
    return header.ok && header.precision == 8 && !header.arithmetic && header.width <= 65500
           && header.height <= 65500 && (header.components == 1 || header.components == 3 || header.components == 4)
           && (frameMarker < 0 || frameMarker == 0xC0 || frameMarker == 0xC1 || frameMarker == 0xC2);
}

QByteArray packed(const QImage &image)
{
    QByteArray bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), qsizetype(image.width()) * 3);
    return bytes;
}

// The file's bytes, the RGB rows, and libjpeg's coefficients of every
// component, even where they are subsampled: more than any decode holds.
std::uint64_t mostNeed(const Header &header, std::size_t size)
{
    const std::uint64_t w = std::uint64_t(header.width), h = std::uint64_t(header.height);
    return size + (w * 3 + 3) * h + w * 4 + std::uint64_t(header.components) * (w / 8 + 5) * (h / 8 + 5) * 128
           + (std::uint64_t(1) << 20);
}

} // namespace

QString FuzzOracle::check(const std::uint8_t *data, std::size_t size, std::uint64_t available)
{
    QImage image;
    QString message;
    try {
        image = Picture::fromJpegBytes(data, size, available);
    } catch (const Exception &e) {
        message = e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("foreign exception: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
    const auto expect = [&](const QString &expected) {
        return message == expected ? QString() : QStringLiteral("said \"%1\" where \"%2\" was due").arg(message, expected);
    };
    if (size == 0)
        return image.isNull() && message.isEmpty() ? QString() : QStringLiteral("no empty picture from an empty file");
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return expect(QStringLiteral("Wrong image format"));

    const QByteArray jpeg = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const Header header = readHeader(jpeg);
    if (!accepted(header, firstFrameMarker(data, size)))
        return expect(QStringLiteral("JPEG error"));

    const std::uint64_t budget = available / 2;
    const std::uint64_t least = (std::uint64_t(header.width) * 3 + 3) / 4 * 4 * std::uint64_t(header.height);
    const bool surelyFits = mostNeed(header, size) <= budget;
    if (message == u"Out of memory")
        return surelyFits ? QStringLiteral("out of memory for a picture well within the budget") : QString();
    if (least > budget)
        return expect(QStringLiteral("Out of memory"));
    if (!message.isEmpty() && !surelyFits)
        return expect(QStringLiteral("JPEG error")); // libjpeg's decode alone could break the budget

    bool tooMuchWork = false;
    const QByteArray reference = shownPixels(jpeg, mostWork, &tooMuchWork);
    if (tooMuchWork)
        return image.isNull() ? expect(QStringLiteral("JPEG error")) : QString();
    if (reference.isEmpty())
        return expect(QStringLiteral("JPEG error"));
    if (!message.isEmpty())
        return QStringLiteral("said \"%1\" where libjpeg decodes the file").arg(message);
    if (image.format() != QImage::Format_RGB888 || image.width() != header.width || image.height() != header.height)
        return QStringLiteral("a picture unlike its frame");
    if (packed(image) != reference)
        return QStringLiteral("pixels unlike libjpeg's");
    // Shown in the window's box, and in boxes smaller than any picture, so
    // that it is sampled as it is decoded: as drawn from the whole.
    const QSize fifth(std::max(1, header.width / 5), std::max(1, header.height / 5));
    for (const QSize boxSize : {QSize(800, 600), fifth, QSize(1, 1)}) {
        try {
            const Placement box{boxSize, true, true};
            const Picture shown = Picture::drawJpegBytes(data, size, available, box);
            const QRect target = box.target(image.size());
            if (shown.drawn() != Picture::draw(image, target, (target & QRect(QPoint(0, 0), box.box)).size()))
                return QStringLiteral("the drawn copy in %1 x %2 unlike the whole picture drawn")
                    .arg(boxSize.width())
                    .arg(boxSize.height());
            // Split into bands, however small it is: the same copy.
            for (const int bands : {2, 3}) {
                if (Picture::drawJpegBytes(data, size, available, box, bands).drawn() != shown.drawn())
                    return QStringLiteral("the drawn copy in %1 x %2 split in %3 bands unlike one decoder's")
                        .arg(boxSize.width())
                        .arg(boxSize.height())
                        .arg(bands);
            }
        } catch (const Exception &e) {
            return QStringLiteral("the drawn copy failed: ") + e.message();
        } catch (const std::exception &e) {
            return QStringLiteral("the drawn copy failed: ") + QString::fromUtf8(e.what());
        }
    }
    return {};
}

std::uint64_t FuzzOracle::fuzzBudget()
{
    return std::min<std::uint64_t>(MemoryBudget::available(), std::uint64_t(512) << 20);
}

QList<FuzzOracle::Seed> FuzzOracle::seeds()
{
    QList<Seed> all = kinds();
    for (const LayoutTable::Case &c : LayoutTable::cases())
        all.append({"table " + c.name, c.jpeg, !shownPixels(c.jpeg).isEmpty()});
    return all;
}

QList<FuzzOracle::Seed> FuzzOracle::kinds()
{
    // Odd sizes: rows that need padding and blocks cut at the edges.
    const int width = 35, height = 21;
    const QImage image = blocks(width, height);
    QByteArray cmyk;
    for (int i = 0; i < width * height * 4; ++i)
        cmyk.append(char(i * 7 % 251));
    const QByteArray baseline = encode(image);
    const QByteArray progressive = encode(image, {.progressive = true});
    // Past the bound on the blocks the scans walk: 258 scans over a
    // 1024 x 1024 frame, and 60 scans of end-of-band runs, each walking a
    // 2000 x 2000 frame for 4 coded bytes.
    const QByteArray manyScans
        = withFrame(repeatScans(encode(blocks(8, 8), {.input = JCS_GRAYSCALE, .progressive = true}), 43), 0xC2, 8, 1024, 1024);
    const QByteArray runScans = endOfBandScans(2000, 2000, 60, 2);
    // Cut in the middle of the first scan's coded data.
    const auto cut = [](const QByteArray &jpeg) {
        const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
        const qsizetype data = sos + 2 + (uchar(jpeg[sos + 2]) << 8 | uchar(jpeg[sos + 3]));
        qsizetype next = data;
        while (next + 1 < jpeg.size()
               && !(uchar(jpeg[next]) == 0xFF && uchar(jpeg[next + 1]) != 0 && (uchar(jpeg[next + 1]) & 0xF8) != 0xD0))
            ++next;
        return jpeg.left(data + (next - data) / 2);
    };
    return {
        {"baseline.jpg", baseline, true},
        {"progressive.jpg", progressive, true},
        {"gray.jpg", encode(image, {.input = JCS_GRAYSCALE}), true},
        {"grayprogressive.jpg", encode(image, {.input = JCS_GRAYSCALE, .progressive = true}), true},
        {"444.jpg", encode(image, {.hSampling = 1, .vSampling = 1}), true},
        {"411.jpg", encode(image, {.hSampling = 4, .vSampling = 1}), true},
        // Upsampled without context rows from row groups taller than one row.
        {"gray22.jpg", encode(image, {.input = JCS_GRAYSCALE, .sampling = {0x22}}), true},
        {"410.jpg", encode(image, {.sampling = {0x42, 0x11, 0x11}}), true},
        {"chroma12.jpg", encode(image, {.sampling = {0x22, 0x12, 0x12}}), true},
        {"luma14.jpg", encode(image, {.progressive = true, .sampling = {0x14, 0x11, 0x11}}), true},
        {"restart3.jpg", encode(image, {.sampling = {0x13, 0x11, 0x11}, .restartInterval = 3}), true},
        // Tall enough for bands that start from a restart marker.
        {"restartrows.jpg", encode(blocks(16, 420), {.restartInterval = 1}), true},
        {"noninterleaved.jpg", encode(image, {.nonInterleaved = true}), true},
        {"storedrgb.jpg", encode(image, {.stored = JCS_RGB}), true},
        {"cmyk.jpg", encode(cmyk, width, height, {.input = JCS_CMYK}), true},
        {"ycck.jpg", encode(cmyk, width, height, {.input = JCS_CMYK, .stored = JCS_YCCK}), true},
        {"truncated.jpg", cut(baseline), true},
        {"truncatedprogressive.jpg", cut(progressive), true},
        {"arithmetic.jpg", encode(image, {.arithmetic = true}), false},
        {"arithprogressive.jpg", encode(image, {.progressive = true, .arithmetic = true}), false},
        {"manyscans.jpg", manyScans, false},
        {"endofbandscans.jpg", runScans, false},
    };
}
