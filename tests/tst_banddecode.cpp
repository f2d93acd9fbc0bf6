// SPDX-License-Identifier: MIT
#include "jpegfixtures.h"

#include "platform/exception.h"
#include "platform/jpegdecoder.h"
#include "platform/memorybudget.h"
#include "platform/picture.h"
#include "platform/rowstart.h"

#include <QtTest>

#include <atomic>
#include <set>
#include <future>

using namespace JpegFixtures;

namespace {

const std::atomic<bool> never{false};

// A baseline file of noise, whose rows and columns all differ, in the
// layout given as h * 16 + v for each component.
QByteArray photo(QSize size, const QList<int> &sampling, int restartInterval)
{
    const QImage image = noise(size.width(), size.height(), quint32(size.width() * 7 + size.height()));
    Options options{.sampling = sampling, .restartInterval = restartInterval};
    if (sampling.size() != 3)
        options.input = sampling.size() == 1 ? JCS_GRAYSCALE : JCS_CMYK;
    return encode(image, options);
}

// Where the restart markers are, after the scan header.
QList<qsizetype> restartMarkers(const QByteArray &jpeg)
{
    QList<qsizetype> at;
    for (qsizetype i = jpeg.indexOf("\xFF\xDA"); i >= 0 && i + 1 < jpeg.size(); ++i) {
        if (uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) >= 0xD0 && uchar(jpeg[i + 1]) <= 0xD7)
            at << i;
    }
    return at;
}

// The file read by the bands, counting how often.
class CountedAccess : public Jpeg::RandomAccess
{
public:
    explicit CountedAccess(const QByteArray &jpeg)
        : m_file(reinterpret_cast<const uchar *>(jpeg.constData()), std::size_t(jpeg.size()))
    {
    }
    std::size_t read(std::uint64_t offset, uchar *into, std::size_t size) const override
    {
        ++reads;
        return m_file.read(offset, into, size);
    }
    std::uint64_t size() const override { return m_file.size(); }
    mutable std::atomic<int> reads{0};

private:
    Jpeg::MemoryAccess m_file;
};

struct Outcome
{
    QImage drawn;
    QString error;
};

// Every other column, and every row or three of four, as boxes of about
// that size sample them.
Outcome sampledDecode(const QByteArray &jpeg, bool everyRow, const Jpeg::Split &split)
{
    const auto plan = [everyRow](QSize size) {
        Jpeg::Sampling sampling;
        for (int x = 0; x < size.width(); x += 2)
            sampling.columns.push_back(x);
        for (int y = 0; y < size.height(); ++y) {
            if (everyRow || y % 4 != 1)
                sampling.rows.push_back(y);
        }
        return std::optional(sampling);
    };
    try {
        Jpeg::MemoryInput input(reinterpret_cast<const uchar *>(jpeg.constData()), std::size_t(jpeg.size()));
        return {Jpeg::decode(input, MemoryBudget::available(), plan, nullptr, split).sampled, {}};
    } catch (const Exception &e) {
        return {{}, e.message()};
    }
}


// The quantised coefficients of every block of every component, and what
// libjpeg warned of.
struct Coefficients
{
    QList<QList<QByteArray>> rows; // by component, then by row of blocks
    long warnings = 0;
    bool ok = false;
};

Coefficients coefficientsOf(const QByteArray &jpeg)
{
    Coefficients out;
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    cinfo.err = err.use();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const uchar *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&cinfo);
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info &component = cinfo.comp_info[c];
        QList<QByteArray> rows;
        for (JDIMENSION y = 0; y < component.height_in_blocks; ++y) {
            JBLOCKARRAY row = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], y, 1, FALSE);
            rows << QByteArray(reinterpret_cast<const char *>(row[0]), qsizetype(component.width_in_blocks * sizeof(JBLOCK)));
        }
        out.rows << rows;
    }
    out.warnings = cinfo.err->num_warnings;
    out.ok = true;
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// The scan's coding as libjpeg reads it.
Jpeg::ScanCoding codingOf(const QByteArray &jpeg, int *mcuHeight, QList<int> *blockRows, qsizetype *heightAt,
                          qsizetype *dataFrom)
{
    Jpeg::ScanCoding coding;
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    cinfo.err = err.use();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const uchar *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const auto table = [](const JHUFF_TBL *from) {
        Jpeg::HuffmanTable to;
        std::copy(from->bits + 1, from->bits + 17, to.counts.begin());
        int total = 0;
        for (const uchar count : to.counts)
            total += count;
        to.symbols.assign(from->huffval, from->huffval + total);
        return to;
    };
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info *component = cinfo.cur_comp_info[i];
        coding.components.push_back({cinfo.comps_in_scan == 1 ? 1 : component->h_samp_factor * component->v_samp_factor,
                                     component->dc_tbl_no, component->ac_tbl_no});
        *blockRows << (cinfo.comps_in_scan == 1 ? 1 : component->v_samp_factor);
        coding.dc[std::size_t(component->dc_tbl_no)] = table(cinfo.dc_huff_tbl_ptrs[component->dc_tbl_no]);
        coding.ac[std::size_t(component->ac_tbl_no)] = table(cinfo.ac_huff_tbl_ptrs[component->ac_tbl_no]);
    }
    coding.mcusPerRow = int(cinfo.MCUs_per_row);
    *mcuHeight = cinfo.max_v_samp_factor * DCTSIZE;
    jpeg_destroy_decompress(&cinfo);
    *heightAt = jpeg.indexOf("\xFF\xC0") + 5;
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    *dataFrom = scan + 2 + (uchar(jpeg[scan + 2]) << 8 | uchar(jpeg[scan + 3]));
    return coding;
}

} // namespace

class TestBandDecode : public QObject
{
    Q_OBJECT

private slots:
    void leadRowGoesOn_data();
    void leadRowGoesOn();
    void samePixels_data();
    void samePixels();
    void splitLoad();
    void stopEndsEveryBand();
};

void TestBandDecode::samePixels_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("splits"); // into bands that are kept

    const QList<std::pair<const char *, QList<int>>> layouts{
        {"4:2:0", {0x22, 0x11, 0x11}}, {"4:2:2", {0x21, 0x11, 0x11}}, {"4:4:4", {0x11, 0x11, 0x11}},
        {"gray", {0x11}},          {"CMYK", {0x11, 0x11, 0x11, 0x11}},
    };
    struct Restarts
    {
        const char *name;
        int interval; // in MCUs; -1 for a row of MCUs
    };
    const QList<Restarts> restarts{{"no restarts", 0}, {"restart every MCU row", -1}, {"restart every MCU", 1},
                                   {"restart every 5 MCUs", 5}};
    for (const auto &[layout, sampling] : layouts) {
        const int mcuWidth = 8 * (sampling[0] >> 4);
        for (const QSize size : {QSize(203, 384), QSize(133, 1301)}) {
            for (const Restarts &r : restarts) {
                const int interval = r.interval < 0 ? (size.width() + mcuWidth - 1) / mcuWidth : r.interval;
                const QByteArray jpeg = photo(size, sampling, interval);
                const QString name = QStringLiteral("%1 %2x%3 %4").arg(layout).arg(size.width()).arg(size.height()).arg(r.name);
                QTest::addRow("%s", qPrintable(name)) << jpeg << true;
                // Cut in the first band and in the last: what a decoder
                // shows of a truncated file.
                QTest::addRow("%s, cut early", qPrintable(name)) << jpeg.left(jpeg.size() / 4) << false;
                QTest::addRow("%s, cut late", qPrintable(name)) << jpeg.left(jpeg.size() * 9 / 10) << true;
                const QList<qsizetype> markers = restartMarkers(jpeg);
                if (markers.size() < 8)
                    continue;
                // A marker out of order, and one gone, early in the file:
                // libjpeg's resync moves later data to other blocks.
                QByteArray wrong = jpeg;
                wrong[markers[markers.size() / 5] + 1] = char(0xD0 + (uchar(wrong[markers[markers.size() / 5] + 1]) - 0xD0 + 3) % 8);
                QTest::addRow("%s, a wrong marker", qPrintable(name)) << wrong << false;
                QTest::addRow("%s, a marker gone", qPrintable(name))
                    << QByteArray(jpeg).remove(markers[markers.size() / 5], 2) << false;
                QByteArray late = jpeg;
                late[markers[markers.size() * 9 / 10] + 1] = char(0xD0 + (uchar(late[markers[markers.size() * 9 / 10] + 1]) - 0xD0 + 3) % 8);
                QTest::addRow("%s, a wrong marker late", qPrintable(name)) << late << true;
            }
        }
    }
}

void TestBandDecode::leadRowGoesOn_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    const QImage image = noise(203, 384, 5);
    const QImage smooth = image.scaled(20, 38).scaled(203, 384, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QList<std::pair<const char *, QList<int>>> layouts{
        {"4:2:0", {0x22, 0x11, 0x11}}, {"4:2:2", {0x21, 0x11, 0x11}}, {"4:4:0", {0x12, 0x11, 0x11}},
        {"4:4:4", {0x11, 0x11, 0x11}}, {"gray", {0x11}}, {"CMYK", {0x11, 0x11, 0x11, 0x11}},
    };
    for (const auto &[layout, sampling] : layouts) {
        for (const bool optimize : {false, true}) {
            for (const int quality : {40, 100}) {
                for (const bool noisy : {true, false}) {
                    Options options{.quality = quality, .sampling = sampling, .optimize = optimize};
                    if (sampling.size() != 3)
                        options.input = sampling.size() == 1 ? JCS_GRAYSCALE : JCS_CMYK;
                    QTest::addRow("%s, %s tables, quality %d, %s", layout, optimize ? "own" : "standard", quality,
                                  noisy ? "noise" : "smooth")
                        << encode(noisy ? image : smooth, options);
                }
            }
        }
    }
}

// A decoder fed the header, with the frame cut to the rows from the lead
// row down, the lead row and the file from a row of MCUs on reads every
// block from there on as a decoder of the whole file does: at every row,
// whatever bit of a byte the row starts at.
void TestBandDecode::leadRowGoesOn()
{
    QFETCH(QByteArray, jpeg);
    int mcuHeight = 0;
    QList<int> blockRows; // of each component in a row of MCUs
    qsizetype heightAt = 0, dataFrom = 0;
    const Jpeg::ScanCoding coding = codingOf(jpeg, &mcuHeight, &blockRows, &heightAt, &dataFrom);
    QVERIFY(!coding.components.empty());
    const Coefficients whole = coefficientsOf(jpeg);
    QVERIFY(whole.ok);
    const int height = (uchar(jpeg[heightAt]) << 8) | uchar(jpeg[heightAt + 1]);
    const Jpeg::MemoryAccess file(reinterpret_cast<const uchar *>(jpeg.constData()), std::size_t(jpeg.size()));
    std::set<int> bits;
    for (int row = 1; row * mcuHeight < height; ++row) {
        const std::optional<Jpeg::RowStart> start = Jpeg::rowStart(file, std::uint64_t(dataFrom), coding, row, nullptr, &never);
        QVERIFY2(start, qPrintable(QStringLiteral("row %1 not found").arg(row)));
        if (start->bits == 0 && !bits.contains(0)) {
            // Cut where the row starts: the row is the marker's, not data.
            const QByteArray cut = jpeg.left(qsizetype(start->byte)) + "\xFF\xD9";
            const Jpeg::MemoryAccess cutFile(reinterpret_cast<const uchar *>(cut.constData()), std::size_t(cut.size()));
            QVERIFY(!Jpeg::rowStart(cutFile, std::uint64_t(dataFrom), coding, row, nullptr, &never));
            QVERIFY(row == 1 || Jpeg::rowStart(cutFile, std::uint64_t(dataFrom), coding, row - 1, nullptr, &never));
        }
        bits.insert(start->bits);
        const std::optional<std::vector<uchar>> lead = Jpeg::leadRow(coding, *start);
        QVERIFY2(lead, qPrintable(QStringLiteral("no lead row for row %1").arg(row)));
        QByteArray band = jpeg.left(dataFrom);
        const int cut = height - (row - 1) * mcuHeight;
        band[heightAt] = char(cut >> 8);
        band[heightAt + 1] = char(cut);
        band += QByteArray(reinterpret_cast<const char *>(lead->data()), qsizetype(lead->size()));
        band += jpeg.mid(qsizetype(start->next()));
        const Coefficients part = coefficientsOf(band);
        QVERIFY(part.ok);
        QCOMPARE(part.warnings, whole.warnings);
        for (qsizetype c = 0; c < whole.rows.size(); ++c) {
            // The lead row's blocks are left out.
            const qsizetype per = blockRows[c];
            const qsizetype skipped = per * (row - 1);
            QCOMPARE(part.rows[c].size() + skipped, whole.rows[c].size());
            for (qsizetype y = per; y < part.rows[c].size(); ++y) {
                if (part.rows[c][y] != whole.rows[c][y + skipped])
                    QFAIL(qPrintable(QStringLiteral("row %1: component %2, blocks of row %3 differ").arg(row).arg(c).arg(y + skipped)));
            }
        }
    }
    QVERIFY2(bits.size() > 4, "rows start at too few bits of a byte");
    // A header read anew from a file that changed meanwhile may be anything.
    Jpeg::ScanCoding empty = coding;
    empty.components.back().blocks = 0;
    QVERIFY(!Jpeg::rowStart(file, std::uint64_t(dataFrom), empty, 1, nullptr, &never));
    QVERIFY(!Jpeg::leadRow(empty, {}));
}

// Split in two or three bands, the copy is the one decoder's, byte for byte,
// and so is the error; where a band cannot be trusted the first band's
// decoder goes on alone.
void TestBandDecode::samePixels()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, splits);
    QVERIFY(!jpeg.isEmpty());
    for (const bool everyRow : {true, false}) {
        const Outcome one = sampledDecode(jpeg, everyRow, {});
        QVERIFY2(!one.drawn.isNull() || !one.error.isEmpty(), "nothing decoded");
        for (const int bands : {2, 3}) {
            const CountedAccess access(jpeg);
            const Outcome split = sampledDecode(jpeg, everyRow, {&access, bands, 0});
            QCOMPARE(split.error, one.error);
            QCOMPARE(split.drawn.size(), one.drawn.size());
            for (int y = 0; y < one.drawn.height(); ++y) {
                if (std::memcmp(split.drawn.constScanLine(y), one.drawn.constScanLine(y),
                                std::size_t(one.drawn.width()) * 4))
                    QFAIL(qPrintable(QStringLiteral("%1 bands: drawn row %2 differs").arg(bands).arg(y)));
            }
            if (splits)
                QVERIFY2(access.reads > 0, "not split");
        }
    }
}

// A picture as large as a photo is split when it is loaded from its file,
// with the same pixels.
void TestBandDecode::splitLoad()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray jpeg = photo({1900, 1300}, {0x22, 0x11, 0x11}, 119);
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("large.jpg")));
    QVERIFY(writeFile(path, jpeg));
    const Placement box{QSize(800, 600), true, true};
    LoadHooks hooks;
    hooks.bands = 2;
    const Picture split = Picture::load(path, box, hooks);
    const Picture one = Picture::load(path, box);
    QVERIFY(!one.drawn().isNull());
    QCOMPARE(split.drawn(), one.drawn());
}

// A stop while the bands decode ends every one of them, with the load's
// error.
void TestBandDecode::stopEndsEveryBand()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray jpeg = photo({2400, 1800}, {0x22, 0x11, 0x11}, 0);
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stopped.jpg")));
    QVERIFY(writeFile(path, jpeg));
    std::atomic<bool> stop{false};
    std::size_t read = 0;
    LoadHooks hooks;
    hooks.bands = 3;
    hooks.stop = &stop;
    // Once the first band is well into its rows, the others run too.
    hooks.read = [&](const uchar *, std::size_t size) {
        read += size;
        if (read > std::size_t(jpeg.size()) / 4)
            stop = true;
    };
    auto load = std::async(std::launch::async, [&]() -> QString {
        try {
            Picture::load(path, {QSize(800, 600), true, true}, hooks);
        } catch (const Exception &e) {
            return e.message();
        }
        return {};
    });
    QCOMPARE(load.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    QCOMPARE(load.get(), QStringLiteral("JPEG error"));
}

QTEST_GUILESS_MAIN(TestBandDecode)
#include "tst_banddecode.moc"
