// SPDX-License-Identifier: MIT
#include "awaited.h"
#include "bench/picturebench.h"

#include "bench/inturns.h"
#include "bench/measure.h"

#include "jpegfixtures.h"
#include "base/exception.h"
#include "loading/imageview.h"
#include "jpeg/jpegdecoder.h"
#include "largebuffer.h"
#include "jpeg/picture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/resource.h>

namespace {

// Each run times the program and its yardstick once, in turns.
constexpr int loadRuns = 15;
// Odd, as loadRuns is, so the median is one measured run with equally many on either side.
constexpr int paintRuns = 41;
// The benchmark starts its own executable with this option. Alone it makes the child load nothing,
// which gives the base to subtract; followed by a path it makes the child load that picture.
const char peakOption[] = "--picture-peak";
// For a child that reports its peak whatever the load's outcome, on a second line.
const char outcomeOption[] = "--outcome";

// User plus system time since the process began, so only the difference of two calls means
// anything. Work spread over several threads adds up here and can exceed the wall time.
double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage); // every thread of the process
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall and CPU time of a piece of work, CPU time of all threads.
struct Cost
{
    std::vector<double> wall, cpu;

    void measure(const std::function<void()> &work)
    {
        // The CPU clock is read outside the wall timer, so its own cost stays out of the wall
        // time. Each call adds one value to both lists.
        const double cpuBefore = cpuMilliseconds();
        wall.push_back(millisecondsOf(work));
        cpu.push_back(cpuMilliseconds() - cpuBefore);
    }
};

// Smooth shading, edges, texture and a little noise: about what a photo
// costs to decode, where flat colour would flatter every decoder.
QByteArray photoLike(int width, int height, int components)
{
    // The sines are worked out once for each column and row, so a pixel costs only a product and a
    // sum per channel. Three channels are computed whatever the number of components; the loop
    // below then picks or converts them.
    QByteArray bytes(qsizetype(width) * height * components, Qt::Uninitialized);
    std::vector<float> waveX(std::size_t(width) * 3), waveY(std::size_t(height) * 3);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            waveX[std::size_t(x) * 3 + c] = float(std::sin(x / (310.0 + 70 * c) + c) * 70 + std::sin(x / 23.0 + c) * 14);
    for (int y = 0; y < height; ++y)
        for (int c = 0; c < 3; ++c)
            waveY[std::size_t(y) * 3 + c] = float(std::cos(y / (270.0 + 50 * c)) * 0.6 + 0.4);
    // A fixed seed makes the pixels the same in every run, so results can be compared. It must not
    // be zero: the shifts and XORs below would then yield zero for ever.
    quint32 noise = 2463534242u;
    uchar *out = reinterpret_cast<uchar *>(bytes.data());
    for (int y = 0; y < height; ++y) {
        const bool band = (y / 97) % 5 == 0;
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // The remainder is 0 to 24, so the jitter runs from -12 to 12.
            const int jitter = int(noise % 25) - 12;
            // Blocks of 211 x 157 pixels step through 0, 25 and 50, and the first 97 of every 485
            // rows are 40 brighter. At x = 211, y = 0 that is 25 + 40 = 65.
            const int edge = ((x / 211 + y / 157) % 3) * 25 + (band ? 40 : 0);
            int rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = std::clamp(int(120 + waveX[std::size_t(x) * 3 + c] * waveY[std::size_t(y) * 3 + c]) + edge + jitter, 0, 255);
            if (components == 1) {
                out[0] = uchar(rgb[1]);
            } else if (components == 4) {
                // The first three inks are the complements of red, green and blue. The fourth
                // follows the edges and the jitter, so that it too has detail to decode instead of
                // one flat value.
                out[0] = uchar(255 - rgb[0]);
                out[1] = uchar(255 - rgb[1]);
                out[2] = uchar(255 - rgb[2]);
                out[3] = uchar(std::clamp(edge + jitter + 20, 0, 255));
            } else {
                out[0] = uchar(rgb[0]);
                out[1] = uchar(rgb[1]);
                out[2] = uchar(rgb[2]);
            }
            out += components;
        }
    }
    return bytes;
}

// libjpeg as example.c uses it, with the program's parameters and the same
// RGB output. It leaves by longjmp on errors: nothing here has a destructor,
// what it fills belongs to the caller.
bool decodeInto(const uchar *jpeg, std::size_t size, LargeBuffer &pixels, int *stride, std::vector<uchar> &cmykRow)
{
    // Zeroed because jpeg_destroy_decompress may run before the struct was ever set up: the jump
    // target below is in place before jpeg_create_decompress, which can itself report an error.
    // Destroying a struct whose memory manager is null does nothing.
    jpeg_decompress_struct cinfo{};
    JpegFixtures::ErrorManager err{};
    cinfo.err = err.use();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Four components mean CMYK or YCCK. libjpeg turns YCCK into CMYK but neither into RGB, so
    // these rows take the detour through cmykRow.
    const bool cmyk = cinfo.num_components == 4;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = FALSE;
    // The parameters must be set before this call, and the output size is read after it, since it
    // settles output_width and output_height. The stride is three bytes a pixel rounded up to a
    // multiple of 4: a width of 5 gives 15 bytes and a stride of 16.
    jpeg_start_decompress(&cinfo);
    *stride = int((cinfo.output_width * 3 + 3) & ~3u);
    pixels = LargeBuffer(std::size_t(*stride) * cinfo.output_height);
    cmykRow.resize(cmyk ? std::size_t(cinfo.output_width) * 4 : 0);
    // libjpeg may deliver fewer rows than asked for, so the loop goes by output_scanline, which
    // libjpeg advances, and not by the count requested.
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION line = cinfo.output_scanline;
        if (cmyk) {
            JSAMPROW row = cmykRow.data();
            jpeg_read_scanlines(&cinfo, &row, 1);
            Jpeg::cmykToRgb(cmykRow.data(), pixels.data() + line * std::size_t(*stride), cinfo.output_width);
        } else {
            JSAMPROW rows[16];
            // Near the bottom fewer than 16 rows are left; without the minimum the row pointers
            // would run past the end of the buffer.
            const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - line);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = pixels.data() + (line + i) * std::size_t(*stride);
            jpeg_read_scanlines(&cinfo, rows, count);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The yardstick: the file read, and decoded on one thread, into buffers of
// the kind the program uses (aligned, advised to get huge pages). Empty on error.
LargeBuffer minimalDecode(const QByteArray &path, int *stride)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return LargeBuffer();
    LargeBuffer jpeg(std::size_t(file.size()));
    // The file must arrive whole: a short read or an error gives the empty buffer, which callers
    // recognise by its null data().
    if (file.read(reinterpret_cast<char *>(jpeg.data()), qint64(jpeg.size())) != qint64(jpeg.size()))
        return LargeBuffer();
    LargeBuffer pixels;
    std::vector<uchar> cmykRow;
    if (!decodeInto(jpeg.data(), jpeg.size(), pixels, stride, cmykRow))
        return LargeBuffer();
    return pixels;
}

// Writes each recipe's file into dir and appends it to samples in the order of the table. Stops at
// the first picture that cannot be encoded or written, leaving the earlier ones in samples.
bool makeSamples(const QTemporaryDir &dir, std::vector<Sample> &samples)
{
    using JpegFixtures::Options;
    struct Recipe
    {
        const char *title;
        const char *name;
        int width, height, components;
        Options options;
    };
    // The titles are more than labels: benchLoads searches them for "restart", "4:4:4", "CMYK" and
    // "4:2:0" to choose its goals, so rewording one can change a goal. A restart interval counts
    // MCUs: a row of 6000 pixels holds 6000 / 8 = 750 of them at 4:4:4 and 6000 / 16 = 375 at
    // 4:2:0.
    const Recipe recipes[] = {
        {"24 MP baseline 4:2:0", "baseline.jpg", 6000, 4000, 3, {}},
        {"24 MP progressive 4:2:0", "progressive.jpg", 6000, 4000, 3, {.progressive = true}},
        // As phones write them, with a restart marker at every row of MCUs.
        {"24 MP baseline 4:4:4", "444.jpg", 6000, 4000, 3, {.hSampling = 1, .vSampling = 1, .restartInterval = 750}},
        {"24 MP CMYK", "cmyk.jpg", 6000, 4000, 4, {.input = JCS_CMYK, .restartInterval = 750}},
        {"1 MP baseline 4:2:0", "1mp.jpg", 1224, 816, 3, {}},
        {"24 MP baseline 4:2:0 with restart markers", "restarts.jpg", 6000, 4000, 3, {.restartInterval = 375}},
    };
    std::printf("Generating pictures...\n");
    std::fflush(stdout);
    // The two 24 MP pixel arrays are made once, on first need, and shared by the recipes with the
    // same number of components, because computing them is slow.
    QByteArray rgb24, cmyk24;
    for (const Recipe &r : recipes) {
        QByteArray pixels;
        if (r.width == 6000 && r.components == 3) {
            if (rgb24.isEmpty())
                rgb24 = photoLike(r.width, r.height, 3);
            pixels = rgb24;
        } else if (r.width == 6000) {
            if (cmyk24.isEmpty())
                cmyk24 = photoLike(r.width, r.height, 4);
            pixels = cmyk24;
        } else {
            pixels = photoLike(r.width, r.height, r.components);
        }
        const QByteArray jpeg = JpegFixtures::encode(pixels, r.width, r.height, r.options);
        const QByteArray path = QFile::encodeName(dir.filePath(QString::fromLatin1(r.name)));
        if (jpeg.isEmpty() || !JpegFixtures::writeFile(path, jpeg))
            return false;
        samples.push_back({r.title, path, r.width, r.height, r.options.progressive});
    }
    return true;
}

// The box as the window shows a picture.
const Placement box{QSize(800, 600), true, true};

// Whether the picture shows exactly the yardstick's pixels drawn into the box.
bool samePixels(const Picture &picture, const LargeBuffer &pixels, int stride)
{
    // An empty yardstick means its decode failed, and that counts as a mismatch.
    if (!pixels.data())
        return false;
    // The image only wraps the buffer without copying it, so pixels must outlive it. It takes its
    // size from the picture and its stride from the decode, so both must come from the same file.
    const QImage whole(pixels.data(), picture.width(), picture.height(), stride, QImage::Format_RGB888);
    const QRect target = box.target(whole.size());
    return picture.drawn() == Picture::draw(whole, target, (target & QRect(QPoint(0, 0), box.box)).size());
}

// The goals are printed beside the ratios for the reader; missing one does not change what the
// benchmark returns. A ratio below 1 means the program was faster than the yardstick.
void printRatios(const char *what, const Cost &ours, const Cost &yardstick, double wallGoal, double cpuGoal)
{
    const double ow = median(ours.wall), oc = median(ours.cpu), yw = median(yardstick.wall), yc = median(yardstick.cpu);
    std::printf("    %s: wall %.1f ms, CPU %.1f ms | yardstick: wall %.1f ms, CPU %.1f ms\n"
                "      wall %.2f (goal <= %.2f) | CPU %.2f (goal <= %.2f)\n",
                what, ow, oc, yw, yc, ow / yw, wallGoal, oc / yc, cpuGoal);
}

// Returns false when a load or a yardstick decode failed or when the pixels differ, whatever the
// times were.
bool benchLoads(const Sample &sample)
{
    // A load the user waits for: a large picture of one scan in bands, one
    // on each core.
    LoadHooks waited;
    waited.bands = QThread::idealThreadCount();
    // Of the samples, the 24 MP ones of one scan qualify, given more than one core. The 1224 x 816
    // picture has 998,784 pixels and stays below the limit, and the progressive one has several
    // scans.
    const bool split = sample.width * sample.height >= 2'000'000 && !sample.multiScan && waited.bands > 1;
    Cost ours, yardstick, inBands;
    bool ok = true;
    // One turn of the program's side: the load on default hooks, then, where the picture is split,
    // the load in bands. Both are set against the same yardstick run.
    const auto load = [&] {
        for (Cost *cost : {&ours, &inBands}) {
            if (cost == &inBands && !split)
                break;
            // The exception is caught inside the measured work, so a failed run still adds its
            // time and the lists keep equal lengths. The failure is remembered in ok.
            cost->measure([&] {
                try {
                    Picture::load(sample.name, box, cost == &inBands ? waited : LoadHooks());
                } catch (const Exception &e) {
                    std::printf("  load failed: %s\n", e.what());
                    ok = false;
                }
            });
        }
    };
    const auto decode = [&] {
        // The buffer is declared outside the measured work, so giving its memory back is not part
        // of the yardstick's time.
        int stride = 0;
        LargeBuffer pixels;
        yardstick.measure([&] { pixels = minimalDecode(sample.name, &stride); });
        ok = pixels.data() && ok;
    };
    // In C++ -1 % 2 is -1, not 0, so the warm-up starts with the yardstick. Of the 15 runs that
    // count, the eight even ones start with the program's load. The warm-up's times are thrown
    // away below.
    for (int run = -1; run < loadRuns; ++run) { // run -1 warms up
        inTurns(run, load, decode);
        if (run < 0) {
            ours = {};
            yardstick = {};
            inBands = {};
        }
    }
    // The comparison is done once, outside the timed runs, with fresh loads and a fresh decode, so
    // checking the pixels costs the measurements nothing.
    Picture picture;
    int stride = 0;
    LargeBuffer pixels = minimalDecode(sample.name, &stride);
    try {
        picture = Picture::load(sample.name, box);
    } catch (const Exception &) {
    }
    bool same = samePixels(picture, pixels, stride);
    if (split) {
        try {
            // The load in bands stands left of the &&, so it is checked even when the plain load
            // already differed.
            same = samePixels(Picture::load(sample.name, box, waited), pixels, stride) && same;
        } catch (const Exception &) {
            same = false;
        }
    }
    std::printf("  load (file to the copy drawn for the box) against a minimal libjpeg decode into a new buffer of the same kind;"
                " pixels %s\n", same ? "the same" : "DIFFERENT");
    // A 24 MP load keeps no pixels and draws from the rows as they come, so
    // it must beat the yardstick's whole decode. The 1 MP picture is sampled
    // too, but there the fixed costs of a load (the sampling plan, the
    // drawn copy) weigh more than the pixels spared.
    if (sample.width == 6000)
        printRatios("load", ours, yardstick, 0.90, 1.0);
    else
        printRatios("load", ours, yardstick, 1.10, 1.3);
    // Without restart markers the lower band first skips the rows above it.
    if (split) {
        const bool restarts = std::strstr(sample.title, "restart") || std::strstr(sample.title, "4:4:4")
                              || std::strstr(sample.title, "CMYK");
        // For example, the 4:2:0 picture with restart markers gets 0.50, the 4:4:4 and CMYK ones
        // get 0.55, and the plain baseline one, without markers, gets 0.65. The CPU goal lies
        // above 1 because the bands may cost extra work in total.
        const double wallGoal = !restarts ? 0.65 : std::strstr(sample.title, "4:2:0") ? 0.50 : 0.55;
        printRatios(qPrintable(QStringLiteral("load in %1 bands").arg(waited.bands)), inBands, yardstick, wallGoal,
                    1.25);
    }
    return ok && same;
}

void benchRepaint(const Sample &sample)
{
    ImageView view;
    view.resize(800, 600);
    view.setStretch(true);
    view.setProportional(true);
    loadNow(view, sample.name);
    QImage target(800, 600, QImage::Format_ARGB32_Premultiplied);
    // This first repaint is not timed, so anything the view does only once stays out of the
    // median.
    view.render(&target);
    std::vector<double> repaint, blit;
    // The size that both shapes of sample take in the box: 6000 x 4000 and 1224 x 816 are 3:2, and
    // 800 / 1.5 is 533 in whole pixels.
    QImage picture(800, 533, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (int run = 0; run < paintRuns; ++run) {
        repaint.push_back(millisecondsOf([&] { view.render(&target); }));
        blit.push_back(millisecondsOf([&] {
            QPainter painter(&target);
            painter.drawImage(0, 0, picture);
        }));
    }
    const double r = median(repaint), b = median(blit);
    std::printf("  repaint 800x600 %.3f ms | blit of an RGB32 800x533 %.3f ms | ratio %.2f (goal <= 1.50)\n", r, b, r / b);
}

// Measures in child processes because the peak of a process never falls: in this one, the earlier
// decodes would hide what a single load takes. The difference between a child that loads and one
// that does not leaves out the program's own start.
void benchPeak(const Sample &sample)
{
    const QString program = QCoreApplication::applicationFilePath();
    const qint64 empty = peakKilobytes(program, {QString::fromLatin1(peakOption)});
    const qint64 loaded = peakKilobytes(program, {QString::fromLatin1(peakOption), QFile::decodeName(sample.name)});
    if (empty < 0 || loaded < 0) {
        std::printf("  peak memory: the child run failed\n");
        return;
    }
    // The children report KiB, hence the factor 1024; the output below is in units of a million
    // bytes.
    const double used = double(loaded - empty) * 1024;
    const double expected = pixelsAndFile(sample);
    std::printf("  peak memory of a load %.1f MB | pixels + file %.1f MB | ratio %.2f", used / 1e6, expected / 1e6,
                used / expected);
    // A file of several scans needs its coefficients kept until the last scan, so its peak is
    // judged against that buffer and not against pixels and file.
    if (sample.multiScan) {
        const double coefficients = double(coefficientBytes(sample));
        std::printf("\n    libjpeg's coefficient buffer %.1f MB | ratio %.2f (goal <= 1.10)\n", coefficients / 1e6,
                    used / coefficients);
    } else {
        std::printf(" (goal <= 0.25)\n");
    }
}

// Small files whose scans each walk every block of a big frame, against
// the load of a real progressive photo of that frame: how long until the load ends, and how.
void benchScanWork()
{
    constexpr int runs = 3;
    constexpr int side = 20000;
    QTemporaryDir dir;
    struct File
    {
        const char *title;
        QByteArray bytes;
        QByteArray path;
        std::vector<double> times;
        QString outcome;
    };
    // A small picture supplies the scans: the title's 498 are its 6 progressive gray scans,
    // repeated 83 times. withFrame then gives them the large frame.
    const QByteArray scans = JpegFixtures::encode(JpegFixtures::blocks(40, 24), {.input = JCS_GRAYSCALE, .progressive = true});
    std::printf("Generating a %d x %d gray progressive photo...\n", side, side);
    std::fflush(stdout);
    // The frame has 2500 x 2500 = 6,250,000 blocks, and one end-of-band run covers at most 32,767
    // of them, so 191 runs are what it takes to pass over every block in a scan.
    const QByteArray everyBlock = JpegFixtures::endOfBandScans(side, side, 26, 191);
    // Padded to about 750 KB, where counting every byte of the file bought
    // the most passes: with comments before the frame, and with bytes after
    // each scan's coded data that libjpeg steps over.
    QByteArray comments;
    // The length FF FF counts its own two bytes, so 0xFFFD bytes of text follow. One segment is
    // 65,537 bytes and twelve are 786,444. They are inserted after the first two bytes of the
    // file, the start-of-image marker.
    for (int i = 0; i < 12; ++i)
        comments += QByteArray("\xFF\xFE\xFF\xFF", 4) + QByteArray(0xFFFD, 'c');
    // The start-of-scan marker. Coded data cannot contain this pair, since an FF there is followed
    // by 00 or a restart marker, so a plain search finds the scans. With 28,000 zeros before each
    // of the 26 markers the padding comes to 728,000 bytes.
    const QByteArray sos("\xFF\xDA", 2);
    File files[] = {
        {"real photo, progressive",
         JpegFixtures::encode(photoLike(side, side, 1), side, side, {.input = JCS_GRAYSCALE, .progressive = true}), {}, {}, {}},
        {"498 scans of a 40 x 24 picture", JpegFixtures::withFrame(JpegFixtures::repeatScans(scans, 83), 0xC2, 8, side, side), {}, {}, {}},
        {"498 scans of 4 end-of-band runs", JpegFixtures::endOfBandScans(side, side, 498, 4), {}, {}, {}},
        {"26 scans of 191 runs, every block", everyBlock, {}, {}, {}},
        {"the same, 750 KB of comments before", everyBlock.left(2) + comments + everyBlock.mid(2), {}, {}, {}},
        {"the same, 750 KB of zeros after the scans' data", QByteArray(everyBlock).replace(sos, QByteArray(28000, '\0') + sos), {}, {}, {}},
    };
    // All files are written before the first load is timed, so that making them does not fall
    // between the measurements.
    for (File &file : files) {
        file.path = QFile::encodeName(dir.filePath(QString::fromLatin1(file.title).replace(u' ', u'_') + QStringLiteral(".jpg")));
        if (file.bytes.isEmpty() || !JpegFixtures::writeFile(file.path, file.bytes)) {
            std::printf("Could not make the file: %s\n", file.title);
            return;
        }
    }
    // A refused file is a result here and not a failure: the time runs until the load ends either
    // way, and the message of the last run is kept for the output.
    const auto load = [](File &file) {
        file.outcome = QStringLiteral("loaded");
        file.times.push_back(millisecondsOf([&] {
            try {
                Picture::load(file.path, box);
            } catch (const Exception &e) {
                file.outcome = e.message();
            }
        }));
    };
    // Each run begins one file further on, so no file is always loaded first or always after the
    // same state: run 0 starts with files[0], run 2 with files[2].
    for (int run = 0; run < runs; ++run)
        for (std::size_t i = 0; i < std::size(files); ++i)
            load(files[(i + std::size_t(run)) % std::size(files)]);
    // The real photo has to stay first in the table, as the ratios of the others are taken against
    // files[0].
    const double real = median(files[0].times);
    std::printf("%d x %d gray, small progressive files whose scans walk every block: medians of %d loads, against "
                "the load of a real progressive photo of the frame\n", side, side, runs);
    for (const File &file : files) {
        std::printf("  %s, %lld bytes, %lld scans: %.0f ms, %s", file.title, qlonglong(file.bytes.size()),
                    qlonglong(file.bytes.count(QByteArray("\xFF\xDA", 2))), median(file.times), qPrintable(file.outcome));
        if (&file != &files[0])
            std::printf(", ratio %.2f (goal <= 1.0)", median(file.times) / real);
        std::printf("\n");
    }
}

// Files with 600 MB before their frame header, zeros or comment segments:
// the peak memory of a load, above what the drawn copy takes.
void benchBeforeFrame()
{
    QTemporaryDir dir;
    // Counted in MiB: 629,145,600 bytes.
    constexpr qint64 front = qint64(600) << 20;
    const QByteArray picture = JpegFixtures::encode(photoLike(640, 480, 3), 640, 480);
    const QString zeros = dir.filePath(QStringLiteral("zeros.jpg"));
    const QString comments = dir.filePath(QStringLiteral("comments.jpg"));
    {
        // The block closes the file before a child reads it. After the two bytes written, resize
        // extends it with zeros, so it never reaches a frame header.
        QFile file(zeros);
        // Sparse: it costs no disk.
        if (!file.open(QIODevice::WriteOnly) || file.write("\xFF\xD8", 2) != 2 || !file.resize(front + 2)) {
            std::printf("Could not make %s\n", qPrintable(zeros));
            return;
        }
    }
    {
        QFile file(comments);
        const QByteArray segment = QByteArray("\xFF\xFE\xFF\xFF", 4) + QByteArray(0xFFFD, 'c');
        bool written = file.open(QIODevice::WriteOnly) && file.write("\xFF\xD8", 2) == 2;
        // Whole segments are written until the front is reached, which takes 9600 of 65,537 bytes
        // each, a little more than the 600 MiB. The first write that fails ends the loop.
        for (qint64 at = 0; written && at < front; at += segment.size())
            written = file.write(segment) == segment.size();
        // The picture goes in without its first two bytes, because the start-of-image marker
        // already stands at the head of the file.
        if (!written || file.write(picture.mid(2)) != picture.size() - 2) {
            std::printf("Could not make %s\n", qPrintable(comments));
            return;
        }
    }
    const QString program = QCoreApplication::applicationFilePath();
    // Does the work of peakKilobytes but also fetches the outcome line and waits up to 300
    // seconds. With the outcome option a refused picture still exits with 0, so -1 means that the
    // child itself failed or took too long.
    const auto peak = [&](const QString &path, QString *outcome) {
        QProcess child;
        child.start(program, {QString::fromLatin1(peakOption), path, QString::fromLatin1(outcomeOption)});
        if (!child.waitForFinished(300000) || child.exitCode() != 0)
            return qint64(-1);
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        *outcome = QString::fromUtf8(lines.value(1));
        return lines.value(0).toLongLong();
    };
    const qint64 empty = peakKilobytes(program, {QString::fromLatin1(peakOption)});
    std::printf("600 MB before the frame header: peak memory of a load above an empty run, less the drawn copy\n");
    // The zeros never become a picture, so nothing is deducted for them. The 640 x 480 picture has
    // the shape of the box and fills it: 800 x 600 x 4 = 1,920,000 bytes.
    const struct
    {
        const char *title;
        QString path;
        double drawn; // bytes of the copy drawn for the box
    } files[] = {
        {"FF D8 and 600 MB of zeros", zeros, 0},
        {"600 MB of comment segments, then a 640 x 480 baseline picture", comments, 800.0 * 600 * 4},
    };
    for (const auto &file : files) {
        QString outcome;
        const qint64 loaded = peak(file.path, &outcome);
        if (empty < 0 || loaded < 0) {
            std::printf("  %s: the child run failed\n", file.title);
            continue;
        }
        const double above = double(loaded - empty) * 1024 - file.drawn;
        std::printf("  %s: %s, %.1f MB above the drawn copy (goal <= 8.0)\n", file.title, qPrintable(outcome), above / 1e6);
    }
}

} // namespace

// The samples are made on the first call and shared by later ones, since generating them is slow.
// The statics keep the files and the returned pointer valid until the program ends, when the
// directory is removed. A failure is remembered too: later calls return null without trying again.
const std::vector<Sample> *benchmarkSamples()
{
    static QTemporaryDir dir;
    static std::vector<Sample> samples;
    static const bool made = dir.isValid() && makeSamples(dir, samples);
    if (!made) {
        std::printf("Could not make the sample pictures\n");
        return nullptr;
    }
    return &samples;
}

int runScanWorkBenchmark()
{
    benchScanWork();
    return 0;
}

int runBeforeFrameBenchmark()
{
    benchBeforeFrame();
    return 0;
}

// Three bytes for each pixel, 72 MB for 24 MP, plus the size of the file on disk.
double pixelsAndFile(const Sample &sample)
{
    return double(sample.width) * sample.height * 3 + double(QFile(QFile::decodeName(sample.name)).size());
}

// Works from the file's frame header without decoding, as the difference between the frame's two
// memory figures. Returns 0 if the file cannot be opened or has no readable frame.
std::uint64_t coefficientBytes(const Sample &sample)
{
    QFile file(QFile::decodeName(sample.name));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    const std::optional<Jpeg::Frame> frame
        = Jpeg::readFrame(reinterpret_cast<const uchar *>(bytes.constData()), std::size_t(bytes.size()));
    return frame ? frame->memoryNeed(true) - frame->memoryNeed(false) : 0;
}

bool isPicturePeakChild(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], peakOption) == 0;
}

// The arguments are the option, then the path, then the outcome option. Without a path nothing is
// loaded and the peak printed is that of the bare program.
int runPicturePeakChild(int argc, char **argv)
{
    const bool outcome = argc > 3 && std::strcmp(argv[3], outcomeOption) == 0;
    QString message = QStringLiteral("loaded");
    if (argc > 2) {
        try {
            // As the window loads it, in bands where it is split.
            LoadHooks waited;
            waited.bands = QThread::idealThreadCount();
            Picture::load(argv[2], box, waited);
        } catch (const Exception &e) {
            // Without the outcome option a failed load must end with a non-zero code, which
            // peakKilobytes turns into -1; otherwise the peak of a load that broke off would pass
            // for a result.
            if (!outcome) {
                std::fprintf(stderr, "%s\n", e.what());
                return 1;
            }
            message = e.message();
        }
    }
    printPeakKilobytes();
    if (outcome)
        std::printf("%s\n", qPrintable(message));
    return 0;
}

int runPictureBenchmarks()
{
    QElapsedTimer total;
    total.start();
    const std::vector<Sample> *samples = benchmarkSamples();
    if (!samples)
        return 1;
    std::printf("Pictures: medians of %d runs of each load and its yardstick, in turns, and of %d repaints; CPU time is"
                " that of all threads\n", loadRuns, paintRuns);
    bool ok = true;
    for (const Sample &sample : *samples) {
        std::printf("%s, %s bytes\n", sample.title,
                    qPrintable(QString::number(QFile(QFile::decodeName(sample.name)).size())));
        // Flushed so that the title shows before the long measurements, even when the output goes
        // to a file or a pipe.
        std::fflush(stdout);
        // The call stands left of the &&, so one failed sample does not keep the others from being
        // measured.
        ok = benchLoads(sample) && ok;
        benchRepaint(sample);
        // Only for the 24 MP samples: the pixels of the small picture are just 3 MB, too little to
        // stand out clearly from the difference between two child runs.
        if (sample.width == 6000)
            benchPeak(sample);
        std::fflush(stdout);
    }
    std::printf("Pictures took %.1f s\n", double(total.elapsed()) / 1000);
    return ok ? 0 : 1;
}
