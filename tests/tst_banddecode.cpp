// SPDX-License-Identifier: MIT
#include "jpegfixtures.h"
#include "layouttable.h"

#include "base/exception.h"
#include "jpeg/jpegdecoder.h"
#include "jpeg/memorybudget.h"
#include "jpeg/picture.h"
#include "jpeg/rowstart.h"

#include <QtTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace JpegFixtures;

namespace {

const std::atomic<bool> never{false};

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

// The file handed to the decoder in small chunks, counting what it took.
class ChunkedInput : public Jpeg::Input
{
public:
    explicit ChunkedInput(const QByteArray &jpeg) : m_jpeg(jpeg) {}
    std::span<const uchar> next() override
    {
        const qsizetype take = std::min<qsizetype>(128, m_jpeg.size() - m_handed);
        const auto *at = reinterpret_cast<const uchar *>(m_jpeg.constData()) + m_handed;
        m_handed += take;
        return {at, std::size_t(take)};
    }
    std::uint64_t size() const override { return std::uint64_t(m_handed); }

private:
    const QByteArray &m_jpeg;
    qsizetype m_handed = 0;
};

struct Outcome
{
    QImage drawn;
    QString error;
    std::uint64_t read = 0; // of the file, by the first decoder
};

// Every other column, and every row or three of four, as boxes of about
// that size sample them.
Outcome sampledDecode(const QByteArray &jpeg, bool everyRow, const Jpeg::Split &split,
                      std::uint64_t available = MemoryBudget::available())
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
    ChunkedInput input(jpeg);
    try {
        QImage drawn = Jpeg::decode(input, available, plan, nullptr, split).sampled;
        return {drawn, {}, input.size()};
    } catch (const Exception &e) {
        return {{}, e.message(), input.size()};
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
        coding.components.push_back({component->MCU_blocks, component->dc_tbl_no, component->ac_tbl_no});
        *blockRows << component->MCU_height;
        *mcuHeight = component->MCU_height * DCTSIZE * cinfo.max_v_samp_factor / component->v_samp_factor;
        coding.dc[std::size_t(component->dc_tbl_no)] = table(cinfo.dc_huff_tbl_ptrs[component->dc_tbl_no]);
        coding.ac[std::size_t(component->ac_tbl_no)] = table(cinfo.ac_huff_tbl_ptrs[component->ac_tbl_no]);
    }
    coding.mcusPerRow = int(cinfo.MCUs_per_row);
    jpeg_destroy_decompress(&cinfo);
    *heightAt = jpeg.indexOf("\xFF\xC0") + 5;
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    *dataFrom = scan + 2 + (uchar(jpeg[scan + 2]) << 8 | uchar(jpeg[scan + 3]));
    return coding;
}

// The table's rows that a band without restart markers starts from: clean,
// of a layout the split models, small.
bool walkable(const LayoutTable::Case &c)
{
    return c.keepsBands && c.name.contains("no restarts");
}

} // namespace

class TestBandDecode : public QObject
{
    Q_OBJECT

private slots:
    void leadRowGoesOn_data();
    void leadRowGoesOn();
    void walkEndsWhereAnIntEnds();
    void samePixels_data();
    void samePixels();
    void splitLoad_data();
    void splitLoad();
    void noThreadToBeHad();
    void stopEndsEveryBand_data();
    void stopEndsEveryBand();
};

void TestBandDecode::samePixels_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("keepsBands");
    for (const LayoutTable::Case &c : LayoutTable::cases())
        QTest::newRow(c.name.constData()) << c.jpeg << c.keepsBands;
}

void TestBandDecode::leadRowGoesOn_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    for (const LayoutTable::Case &c : LayoutTable::cases()) {
        if (walkable(c))
            QTest::newRow(c.name.constData()) << c.jpeg;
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
    int leadless = 0;
    for (int row = 1; row * mcuHeight < height; ++row) {
        const std::optional<Jpeg::RowStart> start = Jpeg::rowStart(file, std::uint64_t(dataFrom), coding, row, nullptr, &never);
        QVERIFY2(start, qPrintable(QStringLiteral("row %1 not found").arg(row)));
        if (start->bitsAbove == 0 && !bits.contains(0)) {
            // Cut where the row starts: the row is the marker's, not data.
            const QByteArray cut = jpeg.left(qsizetype(start->byte)) + "\xFF\xD9";
            const Jpeg::MemoryAccess cutFile(reinterpret_cast<const uchar *>(cut.constData()), std::size_t(cut.size()));
            QVERIFY(!Jpeg::rowStart(cutFile, std::uint64_t(dataFrom), coding, row, nullptr, &never));
            QVERIFY(row == 1 || Jpeg::rowStart(cutFile, std::uint64_t(dataFrom), coding, row - 1, nullptr, &never));
        }
        bits.insert(start->bitsAbove);
        const std::optional<std::vector<uchar>> lead = Jpeg::leadRow(coding, *start);
        // Three blocks a row may be too few to step a DC value with the
        // categories a file's own table has: that band skips with libjpeg.
        if (!lead) {
            ++leadless;
            continue;
        }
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
    QVERIFY2(leadless * 4 < height / mcuHeight, qPrintable(QStringLiteral("%1 rows without a lead row").arg(leadless)));
    // A header read anew from a file that changed meanwhile may be anything.
    Jpeg::ScanCoding empty = coding;
    empty.components.back().blocks = 0;
    QVERIFY(!Jpeg::rowStart(file, std::uint64_t(dataFrom), empty, 1, nullptr, &never));
    QVERIFY(!Jpeg::leadRow(empty, {}));
}

// Split in two or three bands, the copy is the one decoder's, byte for byte,
// and so is the error; where a band cannot be trusted the first band's
// decoder goes on alone. A clean file of a layout the split models keeps
// its bands: the first decoder stops at the end of its own.
void TestBandDecode::samePixels()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, keepsBands);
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
            if (keepsBands) {
                QVERIFY2(split.read < one.read,
                         qPrintable(QStringLiteral("%1 bands not kept: %2 of %3 bytes read").arg(bands).arg(split.read).arg(one.read)));
            }
        }
    }
}

// Our walk refuses a DC value that leaves an int, where libjpeg stops or
// goes on as it pleases: never a row start that one decoder would not reach
// with the same values.
void TestBandDecode::walkEndsWhereAnIntEnds()
{
    // 512 blocks a row: the value passes INT_MAX in the 129th row.
    const QByteArray jpeg = dcClimb(4096, 2048, 70000);
    int mcuHeight = 0;
    QList<int> blockRows;
    qsizetype heightAt = 0, dataFrom = 0;
    const Jpeg::ScanCoding coding = codingOf(jpeg, &mcuHeight, &blockRows, &heightAt, &dataFrom);
    QCOMPARE(coding.mcusPerRow, 512);
    const Jpeg::MemoryAccess file(reinterpret_cast<const uchar *>(jpeg.constData()), std::size_t(jpeg.size()));
    const std::optional<Jpeg::RowStart> last = Jpeg::rowStart(file, std::uint64_t(dataFrom), coding, 128, nullptr, &never);
    QVERIFY(last);
    QCOMPARE(last->dc[0], 128 * 512 * 32767);
    QVERIFY(!Jpeg::rowStart(file, std::uint64_t(dataFrom), coding, 129, nullptr, &never));
    QVERIFY(!Jpeg::rowStart(file, std::uint64_t(dataFrom), coding, 200, nullptr, &never));
    // Climbing to just below INT_MAX and back is walked to the end.
    const QByteArray inside = dcClimb(4096, 2048, 65538);
    const Jpeg::MemoryAccess insideFile(reinterpret_cast<const uchar *>(inside.constData()), std::size_t(inside.size()));
    const std::optional<Jpeg::RowStart> end = Jpeg::rowStart(insideFile, std::uint64_t(dataFrom), coding, 255, nullptr, &never);
    QVERIFY(end);
    QVERIFY(end->dc[0] > 65536 * 32767);
}

// A picture as large as a photo is split when it is loaded from its file,
// with the same pixels: among them a gray picture sampled 2x2 or 1x2, whose
// rows of MCUs are 8 picture rows, not 16.
void TestBandDecode::splitLoad_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    const QImage image = noise(2001, 1500, 3);
    QTest::newRow("4:2:0, restart every 119 MCUs") << encode(image, {.sampling = {0x22, 0x11, 0x11}, .restartInterval = 119});
    for (const int sampling : {0x22, 0x12}) {
        const Options options{.input = JCS_GRAYSCALE, .sampling = {sampling}, .restartInterval = (2001 + 7) / 8};
        QTest::addRow("gray %dx%d, restart every row", sampling >> 4, sampling & 15) << encode(image, options);
    }
    QTest::newRow("gray 2x2, no restarts") << encode(image, {.input = JCS_GRAYSCALE, .sampling = {0x22}});
}

void TestBandDecode::splitLoad()
{
    QFETCH(QByteArray, jpeg);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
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

// Where no thread can be made for a band, the first decoder draws every row.
void TestBandDecode::noThreadToBeHad()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' shadow memory needs an address space without a limit");
#else
    const QByteArray jpeg = LayoutTable::cases().first().jpeg;
    const Outcome one = sampledDecode(jpeg, true, {});
    QVERIFY(!one.drawn.isNull());
    // Reckoned before the limit, which the budget would heed.
    const std::uint64_t available = MemoryBudget::available();
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Room for the decode, not for a thread's stack.
        rlimit limit{};
        QFile status(QStringLiteral("/proc/self/statm"));
        if (!status.open(QIODevice::ReadOnly))
            _exit(3);
        const rlim_t pages = rlim_t(status.readAll().split(' ').first().toULongLong());
        limit.rlim_cur = limit.rlim_max = pages * rlim_t(sysconf(_SC_PAGESIZE)) + (4 << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        // The stacks of the parent's threads are kept for new ones: taken
        // up first, until no thread can be made.
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        std::vector<std::thread> held;
        held.reserve(1000);
        for (;;) {
            try {
                held.emplace_back([&] {
                    std::unique_lock lock(mutex);
                    released.wait(lock, [&] { return release; });
                });
            } catch (const std::system_error &) {
                break;
            }
            if (held.size() == 1000)
                _exit(7);
        }
        const CountedAccess access(jpeg);
        const Outcome split = sampledDecode(jpeg, true, {&access, 3, 0}, available);
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        for (std::thread &thread : held)
            thread.join();
        if (!split.error.isEmpty())
            _exit(4);
        if (split.drawn != one.drawn)
            _exit(5);
        _exit(split.read == one.read && access.reads == 0 ? 0 : 6);
    }
    int status = 0;
    pid_t ended = 0;
    QDeadlineTimer deadline(std::chrono::seconds(60)); // quiet: 0.01 s
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired())
        QThread::msleep(10);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        waitpid(child, &status, 0);
        QFAIL("the decode did not end");
    }
    QVERIFY2(WIFEXITED(status), "the decode crashed");
    QCOMPARE(WEXITSTATUS(status), 0);
#endif
}

void TestBandDecode::stopEndsEveryBand_data()
{
    QTest::addColumn<QList<int>>("sampling");
    QTest::addColumn<int>("restartInterval");
    QTest::newRow("4:2:0, no restarts") << QList<int>{0x22, 0x11, 0x11} << 0;
    QTest::newRow("4:2:0, restart every row") << QList<int>{0x22, 0x11, 0x11} << 150;
    QTest::newRow("gray 2x2, no restarts") << QList<int>{0x22} << 0;
    QTest::newRow("gray 2x2, restart every row") << QList<int>{0x22} << 300;
}

// A stop while the bands decode ends every one of them, with the load's
// error.
void TestBandDecode::stopEndsEveryBand()
{
    QFETCH(QList<int>, sampling);
    QFETCH(int, restartInterval);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QImage image = noise(2400, 1800, 9);
    Options options{.sampling = sampling, .restartInterval = restartInterval};
    if (sampling.size() == 1)
        options.input = JCS_GRAYSCALE;
    const QByteArray jpeg = encode(image, options);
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
