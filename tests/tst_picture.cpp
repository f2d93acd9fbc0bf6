// SPDX-License-Identifier: MIT
#include "jpegfixtures.h"
#include "layouttable.h"
#include "slowfs.h"

#include "base/exception.h"
#include "jpeg/jpegdecoder.h"
#include "jpeg/memorybudget.h"
#include "jpeg/picture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace JpegFixtures;

namespace {

// Shown unscaled in a box larger than any picture: every pixel is drawn.
const Placement unscaled{QSize(65500, 65500)};

// Gives the message of the exception that the load threw, or an empty string when it succeeded.
// The assignment is reached only if load returns, so after a failure the caller's picture is still
// the one it passed in, which load() and hugeFrame() check.
QString loadError(Picture &picture, const QByteArray &name)
{
    try {
        picture = Picture::load(name, unscaled);
    } catch (const Exception &e) {
        return e.message();
    }
    return {};
}

// Builds the bytes row by row with the components of a pixel next to each other and no padding at
// row ends, so the result has width * height * components bytes. Each value is cut to its low 8
// bits by the cast.
QByteArray samples(int width, int height, int components, const std::function<int(int x, int y, int c)> &value)
{
    QByteArray bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                bytes.append(char(value(x, y, c)));
    return bytes;
}

// SOI, a frame header with the given components (id, sampling byte) and EOI.
QByteArray frameOnly(int marker, const QList<int> &sampling)
{
    // The third byte, 0xFF, is the first half of the frame marker; the caller's marker byte
    // completes it.
    QByteArray bytes("\xFF\xD8\xFF", 3);
    bytes.append(char(marker));
    // A segment length counts its own two bytes: 2 for the length, 1 for precision, 2 each for
    // height and width and 1 for the component count make 8, plus 3 bytes a component. Three
    // components give 17.
    const int length = 8 + 3 * int(sampling.size());
    bytes.append(char(length >> 8)).append(char(length)).append(char(8));
    // The explicit length is needed because the literal holds zero bytes, which would end a plain
    // C string. Height and width are both 16.
    bytes.append(QByteArray("\x00\x10\x00\x10", 4)).append(char(sampling.size()));
    // Component ids count from 1, and the last byte of each entry names quantization table 0.
    for (int i = 0; i < sampling.size(); ++i)
        bytes.append(char(i + 1)).append(char(sampling[i])).append(char(0));
    return bytes.append("\xFF\xD9", 2);
}

// Widths whose RGB888 rows QImage pads to a multiple of 4 bytes.
const QList<QSize> oddSizes{{17, 9}, {30, 20}, {33, 17}, {1, 1}};

// Fills one entry of a libjpeg scan script: the components it holds, the band Ss to Se, and the
// bit positions Ah and Al of successive approximation. With the defaults 0 and 0 the coefficients
// are sent whole in one go.
jpeg_scan_info scan(std::initializer_list<int> components, int Ss, int Se, int Ah = 0, int Al = 0)
{
    jpeg_scan_info info{int(components.size()), {}, Ss, Se, Ah, Al};
    // component_index is a fixed array of four, so a caller may name at most four components.
    // Unused places stay 0 from the initializer.
    std::copy(components.begin(), components.end(), info.component_index);
    return info;
}

// Every coefficient of each component on its own after an interleaved DC scan.
QList<jpeg_scan_info> coefficientByCoefficient(int components)
{
    QList<jpeg_scan_info> script{scan({0, 1, 2, 3}, 0, 0)};
    // The first scan was built with four component numbers; lowering the count makes libjpeg
    // ignore the surplus ones. For 3 components the script then has 1 + 3 * 63 = 190 scans.
    script.first().comps_in_scan = components;
    for (int c = 0; c < components; ++c)
        for (int k = 1; k < 64; ++k)
            script << scan({c}, k, k);
    return script;
}

// Offset of the first entropy-coded byte of the first scan. The bytes must contain a start-of-scan
// marker, since a failed search is not handled here.
qsizetype scanStart(const QByteArray &jpeg)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    // The big-endian length after the marker counts itself but not the marker, hence the extra 2.
    // With the marker at 600 and a length of 12, the coded data starts at 614.
    return sos + 2 + (uchar(jpeg[sos + 2]) << 8 | uchar(jpeg[sos + 3]));
}

// What fixedBudget() answers. It is read at each call, so sameAnswerWhateverTheSize() sets it anew
// for each case before loading.
std::uint64_t budget = 0;
std::uint64_t fixedBudget()
{
    return budget;
}

// A picture's pixels as shown, packed RGB.
QByteArray pixelsOf(const Picture &picture)
{
    return packedRgb(picture.drawn().convertToFormat(QImage::Format_RGB888));
}


// Where the copy sampled while decoding differs from the whole picture drawn
// into the box: empty when it does not.
QString sampledUnlikeWhole(const QByteArray &jpeg, QSize box)
{
    // Two routes to the same picture are compared: decoding it whole and then drawing it, and
    // drawing it while it is decoded. An exception from either is returned as text, so a refusal
    // also counts as a difference.
    const auto *data = reinterpret_cast<const uchar *>(jpeg.constData());
    const std::size_t size = std::size_t(jpeg.size());
    try {
        const QImage whole = Picture::fromJpegBytes(data, size, MemoryBudget::available());
        const Placement placement{box, true, true};
        const Picture sampled = Picture::drawJpegBytes(data, size, MemoryBudget::available(), placement);
        // The target can reach beyond the box, so the expected copy gets the size of the part of
        // the target that lies inside it.
        const QRect target = placement.target(whole.size());
        const QImage expected = Picture::draw(whole, target, (target & QRect(QPoint(0, 0), box)).size());
        // The sizes must agree before rows are compared, or the loop below could read past the end
        // of a smaller image.
        if (sampled.drawn().size() != expected.size())
            return QStringLiteral("a drawn copy of another size");
        for (int y = 0; y < expected.height(); ++y) {
            // Rows are compared at 4 bytes a pixel and one at a time, so bytes that an image may
            // keep between the end of one row and the start of the next play no part.
            if (std::memcmp(sampled.drawn().constScanLine(y), expected.constScanLine(y),
                            std::size_t(expected.width()) * 4) != 0)
                return QStringLiteral("drawn row %1 differs").arg(y);
        }
    } catch (const Exception &e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void load_data();
    void load();
    void cmykRule_data();
    void cmykRule();
    void truncatedScan();
    void hugeFrame_data();
    void hugeFrame();
    void memoryNeed_data();
    void memoryNeed();
    void budgetBoundary_data();
    void budgetBoundary();
    void budgetUnderAddressLimit();
    void drawnBeforeTheToolkit();
    void memoryRule_data();
    void memoryRule();
    void scanScripts_data();
    void scanScripts();
    void manyScans_data();
    void manyScans();
    void pictureOfUnknownSize();
    void samplingLayouts_data();
    void samplingLayouts();
    void everySamplingLayout();
    void sameAnswerWhateverTheSize();
    void changedWhileRead_data();
    void changedWhileRead();

private:
    // Writes a fixture into the current directory. A failed check here records the failure but
    // returns from this helper alone, so the caller runs on.
    void file(const QByteArray &name, const QByteArray &bytes)
    {
        QVERIFY2(writeFile(name, bytes), name.constData());
    }

    // Holds the fixtures and is removed with its contents when the test object is destroyed.
    QTemporaryDir m_dir;
    // The directory to go back to in cleanupTestCase(), before the temporary one is removed.
    QString m_oldCurrent;
    QHash<QByteArray, QByteArray> m_expected; // file name -> expected RGB
};

// Writes the files that load_data() names. The two lists have to agree: a name with an empty error
// there needs its pixels recorded here, and a refused one needs just the file. A failed check in
// this function makes Qt Test skip the tests that follow.
void TestPicture::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_oldCurrent = QDir::currentPath();
    // Names are relative to the current directory, as the program passes them.
    QVERIFY(QDir::setCurrent(m_dir.path()));

    const QImage sampleImage = blocks(40, 24);
    const QByteArray baseline = encode(sampleImage);
    QVERIFY(!baseline.isEmpty());
    // For files that must load. The expected pixels come from shownPixels() on the same bytes, and
    // an empty result fails at once, so that no case can pass by comparing nothing with nothing.
    const auto good = [&](const QByteArray &name, const QByteArray &jpeg) {
        file(name, jpeg);
        m_expected.insert(name, shownPixels(jpeg));
        QVERIFY2(!m_expected.value(name).isEmpty(), name.constData());
    };
    // Loaded first by load() and hugeFrame(), as the picture that a failed load must leave in
    // place. It has another size than the 40 x 24 samples.
    good("previous.jpg", encode(blocks(8, 8).mirrored(true, false)));
    good("baseline.jpg", baseline);
    // The same bytes under other spellings of the extension, with a second dot, and with a name
    // that is not valid UTF-8.
    for (const char *name : {"UPPER.JPG", "b.jpeg", "b.JPE", "b.jfif", "c.d.jpg", "caf\xE9.jpg"})
        good(name, baseline);
    QVERIFY(QDir().mkdir(QStringLiteral("sub.d")));
    good("sub.d/in.jpg", baseline);
    good("444.jpg", encode(sampleImage, {.hSampling = 1, .vSampling = 1}));
    good("422.jpg", encode(sampleImage, {.hSampling = 2, .vSampling = 1}));
    good("411.jpg", encode(sampleImage, {.hSampling = 4, .vSampling = 1}));
    good("storedrgb.jpg", encode(sampleImage, {.stored = JCS_RGB}));
    good("gray.jpg", encode(sampleImage, {.input = JCS_GRAYSCALE}));
    good("progressive.jpg", encode(sampleImage, {.progressive = true}));
    good("grayprogressive.jpg", encode(sampleImage, {.input = JCS_GRAYSCALE, .progressive = true}));
    // The component number shifts the value by 60, so mixed-up channels show: the first pixel is
    // 0, 60, 120, 180.
    const QByteArray cmyk = samples(40, 24, 4, [](int x, int y, int c) { return (x * 5 + y * 9 + c * 60) % 256; });
    good("cmyk.jpg", encode(cmyk, 40, 24, {.input = JCS_CMYK}));
    good("ycck.jpg", encode(cmyk, 40, 24, {.input = JCS_CMYK, .stored = JCS_YCCK}));
    // Marker 0xC1 is the extended sequential frame. At 8 bits it decodes like the baseline file it
    // was made from, so it belongs to the good ones.
    good("sof1.jpg", withFrame(baseline, 0xC1, 8, 40, 24));
    // Widths whose RGB rows need padding: a row written without it shears the picture.
    for (const QSize &size : oddSizes) {
        // A 17 pixel row takes 51 bytes in RGB888 and is padded to 52; for 1 pixel it is 3 and 4.
        const QImage odd = blocks(size.width(), size.height());
        const QByteArray oddCmyk = samples(size.width(), size.height(), 4,
                                           [](int x, int y, int c) { return (x * 23 + y * 41 + c * 60) % 256; });
        // Gives names such as "17x9baseline.jpg". load_data() builds the same tag, so both must
        // change together.
        const QByteArray tag = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
        good(tag + "baseline.jpg", encode(odd));
        good(tag + "progressive.jpg", encode(odd, {.progressive = true}));
        good(tag + "gray.jpg", encode(odd, {.input = JCS_GRAYSCALE}));
        good(tag + "cmyk.jpg", encode(oddCmyk, size.width(), size.height(), {.input = JCS_CMYK}));
    }
    const QByteArray progressive = encode(sampleImage, {.progressive = true});
    // Ends 20 bytes into the first scan's coded data. The later scans are missing altogether, yet
    // the file is expected to load with what libjpeg can make of it.
    good("progressivecut.jpg", progressive.left(scanStart(progressive) + 20));
    QByteArray corrupt = baseline;
    // Touches one byte in seven, from 10 bytes into the scan to 20 before the end of the file. A
    // byte of 0x55 becomes 0x2A and another value becomes 0x55, so a touched byte does change.
    // Bytes of 0xFF and those right after one are left, as the pair could be a marker or a stuffed
    // 0xFF.
    for (qsizetype i = scanStart(corrupt) + 10; i < corrupt.size() - 20; i += 7) {
        // Spoil the entropy-coded data, but make no markers.
        if (uchar(corrupt[i]) != 0xFF && uchar(corrupt[i - 1]) != 0xFF)
            corrupt[i] = char(uchar(corrupt[i]) == 0x55 ? 0x2A : 0x55);
    }
    good("corrupt.jpg", corrupt);
    // libjpeg stops at the bad marker after the last row: the picture is whole.
    file("badmarkerafter.jpg", baseline.chopped(2) + QByteArray("\xFF\x55\x00\x04\x00\x00\xFF\xD9", 8));
    // The damage lies behind the last coded row, so the pixels to expect are those of the
    // undamaged file.
    m_expected.insert("badmarkerafter.jpg", m_expected.value("baseline.jpg"));
    // libjpeg steps over an application segment too short for its own length.
    good("shortapp.jpg", baseline.left(2) + QByteArray("\xFF\xE5\x00\x01", 4) + baseline.mid(2));
    // Good JPEG data under names that load_data() expects to be refused, so that the extension
    // alone can be the reason.
    good("y.jpgx", baseline);
    file("y.jp", baseline);
    file("noext", baseline);

    // From here to the broken tables, each file starts like a JPEG but has something the decoder
    // does not take, and load_data() expects "JPEG error". They go through file(), as there are no
    // pixels to record.
    file("arithmetic.jpg", encode(sampleImage, {.arithmetic = true}));
    file("arithprogressive.jpg", encode(sampleImage, {.progressive = true, .arithmetic = true}));
    // Frame types the decoder must refuse. 0xC4 and 0xCC are left out because they mark tables,
    // not frames, and 0xC9 and 0xCA are what the two arithmetic files above have. The number is
    // written in lower-case hex, which gives "sofc3.jpg".
    for (int marker : {0xC3, 0xC5, 0xC6, 0xC7, 0xC8, 0xCB, 0xCD, 0xCE, 0xCF})
        file("sof" + QByteArray::number(marker, 16) + ".jpg", withFrame(baseline, marker, 8, 40, 24));
    // The coded data is still 8-bit; the frame header alone claims 12, so the refusal has to come
    // from the header.
    file("12bit.jpg", withFrame(baseline, 0xC1, 12, 40, 24));
    file("12bitbaseline.jpg", withFrame(baseline, 0xC0, 12, 40, 24));
    file("16bit.jpg", withFrame(baseline, 0xC1, 16, 40, 24));
    // One more than libjpeg's largest dimension of 65500, in the width here and in the height
    // below.
    file("wide.jpg", withFrame(baseline, 0xC0, 8, 65501, 24));
    file("tall.jpg", withFrame(baseline, 0xC0, 8, 40, 65501));
    file("noheight.jpg", withFrame(baseline, 0xC0, 8, 40, 0));
    file("2components.jpg", frameOnly(0xC0, {0x11, 0x11}));
    file("5components.jpg", frameOnly(0xC0, {0x11, 0x11, 0x11, 0x11, 0x11}));
    // The high half of a sampling byte is the horizontal factor and the low half the vertical one,
    // each allowed to be 1 to 4. 0x51 asks for 5 across, and 0x10 in the next file asks for 0
    // down.
    file("sampling5.jpg", frameOnly(0xC0, {0x51, 0x11, 0x11}));
    file("sampling0.jpg", frameOnly(0xC0, {0x10, 0x11, 0x11}));
    file("noframe.jpg", QByteArray("\xFF\xD8\xFF\xD9", 4));
    file("soionly.jpg", QByteArray("\xFF\xD8", 2));
    // Cut right before the first start-of-scan marker: tables and frame are there, but no picture
    // data.
    file("beforescan.jpg", baseline.left(baseline.indexOf(QByteArray("\xFF\xDA", 2))));
    QByteArray brokenTable = baseline;
    // The marker takes 2 bytes, the length 2 and the table's class and number 1, so the 16 counts
    // of codes per length start at offset 5. Setting each to 255 claims 4080 codes, where a table
    // can hold at most 256.
    brokenTable.replace(brokenTable.indexOf(QByteArray("\xFF\xC4", 2)) + 5, 16, QByteArray(16, '\xFF'));
    file("brokentables.jpg", brokenTable);
    file("one.jpg", QByteArray("\xFF", 1));
    file("notsoi.jpg", QByteArray("\xFF\xD9\xFF\xD8", 4));
    // A sound PNG under a JPEG name, to show that the content is looked at as well as the
    // extension.
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && sampleImage.save(&buffer, "PNG"));
    file("png.jpg", png);
    file("empty.jpg", {});
    file("empty.txt", {});
    file("text.txt", "text");
    file("deleted.jpg", baseline);
    QVERIFY(QFile::remove(QStringLiteral("deleted.jpg")));
    QVERIFY(QDir().mkdir(QStringLiteral("x.jpg")));
    QVERIFY(::symlink("nowhere.jpg", "dangling.jpg") == 0);
    QVERIFY(::symlink("baseline.jpg", "link.jpg") == 0);
    QVERIFY(::symlink("/dev/null", "null.jpg") == 0);
    // Opening a fifo for reading normally blocks until a writer comes, and none does here. A load
    // that did so would hang the test.
    QVERIFY(::mkfifo("fifo.jpg", 0644) == 0);
    file("unreadable.jpg", baseline);
    // Takes away all permissions. A process with the rights of root can still read the file, which
    // is why load() checks access first.
    QVERIFY(::chmod("unreadable.jpg", 0) == 0);
    // More zeros than the memory there is; sparse, so it costs no disk.
    file("zeros.jpg", {});
    // The length is the available memory, counted as at most 4 TiB, plus 1 GiB. The cap keeps it
    // within reach of file systems when a machine reports far more.
    QVERIFY(::truncate("zeros.jpg", off_t(std::min<std::uint64_t>(MemoryBudget::available(), 1ull << 42) + (1ull << 30))) == 0);
    // The system reports its size as 0, yet it has text.
    QVERIFY(::symlink("/proc/self/status", "status.jpg") == 0);
}

void TestPicture::cleanupTestCase()
{
    // QTemporaryDir cannot remove a name that is not UTF-8.
    ::unlink("caf\xE9.jpg");
    // The temporary folder is removed later, when m_dir is destroyed, so the process must have
    // left it by then.
    QDir::setCurrent(m_oldCurrent);
}

// An empty error means that the file loads, and size is then what it must measure. For refused
// files the size is not looked at and stays invalid.
void TestPicture::load_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QSize>("size");

    const QSize sample(40, 24);
    const QString jpegError = QStringLiteral("JPEG error");
    const QString unknown = QStringLiteral("Unknown picture extension");
    const QString wrong = QStringLiteral("Wrong image format");
    const auto cannotOpen = [](const QString &shown) { return QStringLiteral("Unable to open file \"%1\"").arg(shown); };

    for (const char *name : {"baseline.jpg", "UPPER.JPG", "b.jpeg", "b.JPE", "b.jfif", "c.d.jpg", "sub.d/in.jpg",
                             "./baseline.jpg", "link.jpg", "444.jpg", "422.jpg", "411.jpg", "storedrgb.jpg", "gray.jpg",
                             "progressive.jpg", "grayprogressive.jpg", "cmyk.jpg", "ycck.jpg", "sof1.jpg",
                             "progressivecut.jpg", "corrupt.jpg", "badmarkerafter.jpg", "shortapp.jpg"})
        QTest::newRow(name) << QByteArray(name) << QString() << sample;
    for (const QSize &size : oddSizes) {
        const QByteArray tag = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
        for (const char *kind : {"baseline", "progressive", "gray", "cmyk"})
            QTest::newRow(tag + ' ' + kind) << tag + kind + ".jpg" << QString() << size;
    }
    QTest::newRow("latin-1 name") << QByteArray("caf\xE9.jpg") << QString() << sample;
    // A file of no bytes is not an error: it gives an empty picture of 0 x 0. Its extension still
    // has to be a known one, as the row "empty txt" shows.
    QTest::newRow("empty file") << QByteArray("empty.jpg") << QString() << QSize(0, 0);

    QTest::newRow("folder") << QByteArray("x.jpg") << cannotOpen("x.jpg") << QSize();
    // The message must repeat the name as it was given, with its slash.
    QTest::newRow("folder with slash") << QByteArray("x.jpg/") << cannotOpen("x.jpg/") << QSize();
    QTest::newRow("deleted") << QByteArray("deleted.jpg") << cannotOpen("deleted.jpg") << QSize();
    // Opening comes before the extension check: the file has a wrong extension too, but the
    // message must be that it cannot be opened.
    QTest::newRow("missing, unknown extension") << QByteArray("missing.txt") << cannotOpen("missing.txt") << QSize();
    QTest::newRow("dangling link") << QByteArray("dangling.jpg") << cannotOpen("dangling.jpg") << QSize();
    QTest::newRow("device") << QByteArray("null.jpg") << cannotOpen("null.jpg") << QSize();
    QTest::newRow("fifo") << QByteArray("fifo.jpg") << cannotOpen("fifo.jpg") << QSize();
    QTest::newRow("unreadable") << QByteArray("unreadable.jpg") << cannotOpen("unreadable.jpg") << QSize();
    QTest::newRow("empty name") << QByteArray() << cannotOpen("") << QSize();
    // The byte 0xE9 may not be valid in the locale's encoding, so the expected text goes through
    // the same decoding that Qt uses for file names.
    QTest::newRow("latin-1 missing") << QByteArray("gon\xE9.jpg") << cannotOpen(QFile::decodeName("gon\xE9.jpg")) << QSize();
    // The name contains a placeholder of its own. It must come out unchanged, which a second round
    // of substitution in the message would spoil.
    QTest::newRow("quote in name") << QByteArray("say \"%1\".jpg") << cannotOpen("say \"%1\".jpg") << QSize();

    QTest::newRow("jpgx") << QByteArray("y.jpgx") << unknown << QSize();
    QTest::newRow("jp") << QByteArray("y.jp") << unknown << QSize();
    QTest::newRow("no extension") << QByteArray("noext") << unknown << QSize();
    QTest::newRow("empty txt") << QByteArray("empty.txt") << unknown << QSize();
    QTest::newRow("txt") << QByteArray("text.txt") << unknown << QSize();

    QTest::newRow("png") << QByteArray("png.jpg") << wrong << QSize();
    QTest::newRow("one byte") << QByteArray("one.jpg") << wrong << QSize();
    QTest::newRow("no SOI") << QByteArray("notsoi.jpg") << wrong << QSize();
    // Must be refused for its first bytes. Reading the whole file first would run into the memory
    // limit and give another message.
    QTest::newRow("zeros beyond memory") << QByteArray("zeros.jpg") << wrong << QSize();
    // Taking the reported size of 0 at its word would give an empty picture without an error. The
    // expected message proves that the text was read.
    QTest::newRow("size reported as 0") << QByteArray("status.jpg") << wrong << QSize();

    for (const char *name : {"arithmetic.jpg", "arithprogressive.jpg", "sofc3.jpg", "sofc5.jpg", "sofc6.jpg", "sofc7.jpg",
                             "sofc8.jpg", "sofcb.jpg", "sofcd.jpg", "sofce.jpg", "sofcf.jpg", "12bit.jpg",
                             "12bitbaseline.jpg", "16bit.jpg", "wide.jpg", "tall.jpg", "noheight.jpg",
                             "2components.jpg", "5components.jpg", "sampling5.jpg", "sampling0.jpg", "noframe.jpg",
                             "soionly.jpg", "beforescan.jpg", "brokentables.jpg"})
        QTest::newRow(name) << QByteArray(name) << jpegError << QSize();
}

// Loads a known picture first and then the file of the row into the same object, so a failure can
// be checked for what it leaves behind as well as for its message.
void TestPicture::load()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, error);
    QFETCH(QSize, size);
    if (name == "unreadable.jpg" && ::access(name.constData(), R_OK) == 0)
        QSKIP("Running with rights to read any file");

    Picture picture;
    picture = Picture::load("previous.jpg", unscaled);
    // This copy shares its pixels with the picture's image, so the two have the same cache key
    // until one of them is changed or replaced.
    const QImage previous = picture.drawn();

    QCOMPARE(loadError(picture, name), error);
    if (!error.isEmpty()) {
        // Equal keys mean that it is still the very same image, not one with equal pixels that was
        // made again.
        QCOMPARE(picture.drawn().cacheKey(), previous.cacheKey());
        return;
    }
    QCOMPARE(QSize(picture.width(), picture.height()), size);
    // True for the empty file, whose size is 0 x 0. It has no entry in m_expected, so the test
    // ends here.
    if (size.isEmpty()) {
        QVERIFY(picture.isEmpty());
        return;
    }
    // Two rows reach baseline.jpg by another path, "./baseline.jpg" and the link, and share its
    // expected pixels.
    const QByteArray file = name.startsWith("./") ? name.mid(2) : name == "link.jpg" ? "baseline.jpg" : name;
    // Without this check a missing entry would be compared as an empty array and look like a
    // decoding fault.
    QVERIFY(m_expected.contains(file));
    QCOMPARE(pixelsOf(picture), m_expected.value(file));
}

void TestPicture::cmykRule_data()
{
    QTest::addColumn<QList<int>>("cmyk");
    QTest::addColumn<QList<int>>("rgb");
    // Worked out by hand: n = min(c, m, y), lowered to 255 - k when n + k > 255;
    // red, green, blue = c - n, m - n, y - n.
    QTest::newRow("all 0") << QList<int>{0, 0, 0, 0} << QList<int>{0, 0, 0};
    QTest::newRow("all 255") << QList<int>{255, 255, 255, 255} << QList<int>{255, 255, 255};
    QTest::newRow("k 0") << QList<int>{255, 255, 255, 0} << QList<int>{0, 0, 0};
    QTest::newRow("k 255, n 0") << QList<int>{0, 0, 0, 255} << QList<int>{0, 0, 0};
    QTest::newRow("k 255 takes nothing off") << QList<int>{200, 150, 100, 255} << QList<int>{200, 150, 100};
    // This row and the next stand on both sides of the limit. With n = 100 and k = 155 the sum is
    // 255 and n stays, so 100, 150, 200 give 0, 50, 100. One more in k lowers n to 99, and each
    // result rises by 1.
    QTest::newRow("n + k 255, n kept") << QList<int>{100, 150, 200, 155} << QList<int>{0, 50, 100};
    QTest::newRow("n + k 256, n one lower") << QList<int>{100, 150, 200, 156} << QList<int>{1, 51, 101};
    QTest::newRow("n + k 255 with n in y") << QList<int>{90, 60, 30, 225} << QList<int>{60, 30, 0};
    QTest::newRow("n in m") << QList<int>{128, 64, 192, 0} << QList<int>{64, 0, 128};
    QTest::newRow("n in y") << QList<int>{200, 100, 50, 30} << QList<int>{150, 50, 0};
    // The least of the three is 230, and 230 + 100 is over 255, so n becomes 255 - 100 = 155: 250,
    // 240, 230 give 95, 85, 75.
    QTest::newRow("n lowered to 155") << QList<int>{250, 240, 230, 100} << QList<int>{95, 85, 75};
    QTest::newRow("n lowered to 5") << QList<int>{10, 20, 30, 250} << QList<int>{5, 15, 25};
    QTest::newRow("n 0 in c") << QList<int>{0, 128, 255, 0} << QList<int>{0, 128, 255};
}

// Checks the rule twice with the same colours: on bare bytes, and through a JPEG file that Picture
// loads.
void TestPicture::cmykRule()
{
    QFETCH(QList<int>, cmyk);
    QFETCH(QList<int>, rgb);
    const QByteArray cmykPixels = samples(8, 8, 4, [&](int, int, int c) { return cmyk[c]; });
    const QByteArray rgbPixels = samples(8, 8, 3, [&](int, int, int c) { return rgb[c]; });

    QByteArray converted(rgbPixels.size(), '\0');
    // 64 is the number of pixels, not bytes: 256 bytes are read and 192 written.
    Jpeg::cmykToRgb(reinterpret_cast<const uchar *>(cmykPixels.constData()), reinterpret_cast<uchar *>(converted.data()), 64);
    QCOMPARE(converted, rgbPixels);

    // The decoder applies it: a flat 8 × 8 block at quality 100 comes back exactly.
    const QByteArray jpeg = encode(cmykPixels, 8, 8, {.input = JCS_CMYK, .quality = 100});
    // Makes sure first that the encoded block gives back the exact CMYK values. If it did not, the
    // comparison at the end would say nothing about the conversion.
    QCOMPARE(decode(jpeg, JCS_CMYK), cmykPixels);
    QVERIFY(writeFile("patch.jpg", jpeg));
    Picture picture;
    picture = Picture::load("patch.jpg", unscaled);
    QCOMPARE(pixelsOf(picture), rgbPixels);
}

void TestPicture::truncatedScan()
{
    const QImage image = blocks(64, 64);
    const QByteArray whole = encode(image);
    const qsizetype start = scanStart(whole);
    // Keeps the headers and six tenths of the coded data, so the cut falls inside the scan and the
    // end marker is gone.
    const QByteArray cut = whole.left(start + (whole.size() - start) * 6 / 10);
    QVERIFY(writeFile("cut.jpg", cut));

    Picture picture;
    picture = Picture::load("cut.jpg", unscaled);
    QCOMPARE(picture.size(), image.size());
    // What libjpeg makes of the cut file, the missing part included.
    QCOMPARE(pixelsOf(picture), decode(cut, JCS_RGB));
    // The first row of blocks was in the file whole.
    const QByteArray top = decode(whole, JCS_RGB).left(64 * 3 * 16);
    QCOMPARE(pixelsOf(picture).left(top.size()), top);
}

void TestPicture::hugeFrame_data()
{
    QTest::addColumn<bool>("progressive");
    QTest::newRow("baseline") << false;
    QTest::newRow("progressive") << true;
}

// A small file that claims the largest frame libjpeg takes has to be refused for its memory need,
// with the earlier picture left in place.
void TestPicture::hugeFrame()
{
    QFETCH(bool, progressive);
    // Used to ask for the memory need beforehand. Where that fits, the load would really go ahead
    // and decode billions of pixels, so the test is skipped.
    const Jpeg::Frame frame{0xC0, 8, 65500, 65500, {{2, 2}, {1, 1}, {1, 1}}};
    if (MemoryBudget::fits(frame.memoryNeed(progressive), MemoryBudget::available()))
        QSKIP("This machine has room for a 65500 x 65500 picture");
    const QByteArray small = encode(blocks(16, 16), {.progressive = progressive});
    // The coded data stays that of a 16 x 16 picture; the header alone claims the big size.
    QVERIFY(writeFile("huge.jpg", withFrame(small, progressive ? 0xC2 : 0xC0, 8, 65500, 65500)));

    Picture picture;
    picture = Picture::load("previous.jpg", unscaled);
    const QImage previous = picture.drawn();
    QCOMPARE(loadError(picture, "huge.jpg"), QStringLiteral("Out of memory"));
    QCOMPARE(picture.drawn().cacheKey(), previous.cacheKey());
}

void TestPicture::memoryNeed_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("sampling"); // h * 16 + v per component
    QTest::addColumn<bool>("multiScan");
    QTest::addColumn<qulonglong>("bytes");

    const QList<int> yuv420{0x22, 0x11, 0x11};
    // Without kept coefficients the need is that of the RGB rows: 6000 * 4000 * 3 = 72000000.
    QTest::newRow("24 MP 4:2:0") << 6000 << 4000 << yuv420 << false << 72000000ull;
    // With several scans, each coefficient is kept in 2 bytes. 4:2:0 has 1.5 samples a pixel, so
    // 24000000 * 1.5 * 2 = 72000000 bytes come on top of the rows. At 4:4:4 it is 3 samples and
    // 144000000 bytes.
    QTest::newRow("24 MP 4:2:0 progressive") << 6000 << 4000 << yuv420 << true << 144000000ull;
    QTest::newRow("24 MP 4:4:4 progressive") << 6000 << 4000 << QList<int>{0x11, 0x11, 0x11} << true << 216000000ull;
    // A gray picture is still held as RGB, 72000000 bytes, and its one component adds 48000000 of
    // coefficients.
    QTest::newRow("24 MP gray progressive") << 6000 << 4000 << QList<int>{0x11} << true << 120000000ull;
    // CMYK needs one row more, of 6000 * 4 = 24000 bytes, besides the RGB picture.
    QTest::newRow("24 MP CMYK") << 6000 << 4000 << QList<int>{0x11, 0x11, 0x11, 0x11} << false << 72024000ull;
    // 17 pixels take 51 bytes, padded to 52, and 52 * 9 = 468.
    QTest::newRow("padded rows") << 17 << 9 << yuv420 << false << 468ull;
    // 17 x 9 is covered by two units of 16 x 16 pixels with 6 blocks each. 12 blocks of 64
    // coefficients at 2 bytes are 1536, and with the 468 for the rows that makes 2004.
    QTest::newRow("padded blocks") << 17 << 9 << yuv420 << true << 2004ull;
    // One padded row of 4 bytes and one whole block of 128.
    QTest::newRow("1 x 1 gray progressive") << 1 << 1 << QList<int>{0x11} << true << 132ull;
    QTest::newRow("65500 x 65500") << 65500 << 65500 << yuv420 << false << 12870750000ull;
}

void TestPicture::memoryNeed()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<int>, sampling);
    QFETCH(bool, multiScan);
    QFETCH(qulonglong, bytes);
    Jpeg::Frame frame{0xC0, 8, width, height, {}};
    // Splits a byte such as 0x21 into 2 across and 1 down.
    for (int s : sampling)
        frame.components.push_back({s >> 4, s & 15});
    QVERIFY(frame.supported());
    QCOMPARE(qulonglong(frame.memoryNeed(multiScan)), bytes);
}

void TestPicture::budgetBoundary_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<bool>("multiScan"); // whether libjpeg keeps the whole picture's coefficients

    // Tall enough that libjpeg keeps its coefficients in several row groups.
    const QImage image = blocks(61, 200);
    // The flag has to match how libjpeg will work on the file. Progressive files and those with a
    // scan for each component need all coefficients kept until the last scan; a single interleaved
    // scan does not.
    QTest::newRow("baseline") << encode(image) << false;
    QTest::newRow("progressive") << encode(image, {.progressive = true}) << true;
    QTest::newRow("non-interleaved") << encode(image, {.nonInterleaved = true}) << true;
    const QByteArray cmyk = samples(61, 200, 4, [](int x, int y, int c) { return (x * 3 + y * 7 + c * 50) % 256; });
    QTest::newRow("CMYK progressive") << encode(cmyk, 61, 200, {.input = JCS_CMYK, .progressive = true}) << true;
}

// The decode refuses a picture exactly where the budget's own rule does.
void TestPicture::budgetBoundary()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(bool, multiScan);
    const auto *data = reinterpret_cast<const uchar *>(jpeg.constData());
    const std::size_t size = std::size_t(jpeg.size());
    const std::optional<Jpeg::Frame> frame = Jpeg::readFrame(data, size);
    QVERIFY(frame);
    // The file's bytes are held while it decodes.
    const std::uint64_t need = size + frame->memoryNeed(multiScan);
    // Searches by halving for the least budget that fits. high is a budget that fits, and those
    // below low do not, so the two meet at the boundary. This relies on a larger budget never
    // being refused where a smaller one is accepted.
    std::uint64_t low = 0, high = need * 4;
    QVERIFY(MemoryBudget::fits(need, high));
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (MemoryBudget::fits(need, middle))
            high = middle;
        else
            low = middle + 1;
    }
    const std::uint64_t least = low;

    QImage image;
    try {
        // Must succeed with exactly the least budget: a decoder that counted more than the rule
        // does would throw here.
        image = Picture::fromJpegBytes(data, size, least);
    } catch (const Exception &e) {
        QFAIL(qPrintable(QStringLiteral("at the least budget: ") + e.message()));
    }
    QCOMPARE(packedRgb(image), shownPixels(jpeg));
    QString error;
    try {
        // One byte less has to be refused, which together with the load above pins the limit to a
        // single byte.
        Picture::fromJpegBytes(data, size, least - 1);
    } catch (const Exception &e) {
        error = e.message();
    }
    QCOMPARE(error, QStringLiteral("Out of memory"));
}

// The painter before the application object is made draws what it draws
// after: a picture planned and drawn while the toolkit starts is the one a
// later load shows. In a child, which starts without one.
void TestPicture::drawnBeforeTheToolkit()
{
    QProcess probe;
    const auto stop = qScopeGuard([&] {
        probe.kill();
        probe.waitForFinished();
    });
    QTemporaryDir runtime; // Qt would make one of its own
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(PAINTER_PROBE), {});
    QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
    QVERIFY2(probe.waitForFinished(120000), "the probe did not end");
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("done"));
}

// The budget and the loads under RLIMIT_AS, in a child that sets it.
void TestPicture::budgetUnderAddressLimit()
{
    // The limit is set in a child process because it would otherwise bind this one too, for the
    // rest of the tests.
    const qulonglong reserve = MemoryBudget::toolkitReserve();
    // The child is given the toolkit's reserve and 96 MiB on top. Half of those 96 MiB is about 50
    // MB: the 4.5 MB of pixels in fits.jpg go into it, the 61 MB of overhalf.jpg do not.
    const qulonglong headroom = reserve + (96ull << 20);
    QVERIFY(writeFile("fits.jpg", encode(blocks(1500, 1000))));
    // 61 MB of pixels: room in the address space, but more than half of it.
    QVERIFY(writeFile("overhalf.jpg", withFrame(encode(blocks(16, 16)), 0xC0, 8, 4500, 4500)));
    QProcess probe;
    // Checks that fail return from the function early, so the guard makes sure that the child does
    // not outlive the test.
    const auto stop = qScopeGuard([&] {
        probe.kill();
        probe.waitForFinished();
    });
    probe.start(QStringLiteral(BUDGET_PROBE), {QString::number(headroom), "fits.jpg", "overhalf.jpg"});
    QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
    QVERIFY2(probe.waitForFinished(60000), "the probe did not end");
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    const QList<QByteArray> lines = probe.readAllStandardOutput().trimmed().split('\n');
    QVERIFY2(lines.size() == 7, lines.join('|').constData());
    // Reads the number after a keyword on the given line, or gives 0 if the line starts with
    // another word.
    const auto number = [&](int line, const char *key) {
        const QList<QByteArray> words = lines[line].split(' ');
        return words.value(0) == key ? words.value(1).toULongLong() : 0;
    };
    // With so little memory free, the budget could be bound by the machine and not by the limit
    // that is under test.
    if (number(0, "before") < 2 * headroom)
        QSKIP("This machine has less memory than the limit leaves");
    const qulonglong limit = number(1, "limit");
    const qulonglong available = number(3, "available");
    // The headroom, less what the toolkit keeps.
    QVERIFY2(limit - number(4, "size") - reserve <= available && available <= limit - number(2, "size") - reserve,
             lines.join(' ').constData());
    QCOMPARE(lines[5], "loaded");
    QCOMPARE(lines[6], "Out of memory");
}

// The rule is that a picture may take up to half of what is available, the exact half included.
void TestPicture::memoryRule_data()
{
    QTest::addColumn<qulonglong>("need");
    QTest::addColumn<qulonglong>("available");
    QTest::addColumn<bool>("fits");

    const qulonglong gib = 1ull << 30;
    QTest::newRow("nothing") << 0ull << 0ull << true;
    QTest::newRow("half") << 100ull << 200ull << true;
    QTest::newRow("over half") << 101ull << 200ull << false;
    QTest::newRow("odd available") << 100ull << 201ull << true;
    QTest::newRow("24 MP, 1 GiB left") << 72000000ull << gib << true;
    QTest::newRow("24 MP progressive, 200 MB left") << 144000000ull << 200000000ull << false;
    // Half of 23 GiB is 12348030976 bytes, a little less than the 12870750000 needed.
    QTest::newRow("65500 x 65500, 23 GiB left") << 12870750000ull << 23 * gib << false;
    QTest::newRow("65500 x 65500, 64 GiB left") << 12870750000ull << 64 * gib << true;
}

void TestPicture::memoryRule()
{
    QFETCH(qulonglong, need);
    QFETCH(qulonglong, available);
    QFETCH(bool, fits);
    QCOMPARE(MemoryBudget::fits(need, available), fits);
}

// Scripts that real encoders write, with many scans: each loads as libjpeg decodes it.
void TestPicture::scanScripts_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<int>("scans");

    const int width = 1600, height = 1200;
    // Edges and gradients at every scale, so that every coefficient counts.
    const auto texture = [](int x, int y, int c) { return (x * 7 + y * 13 + (x * y >> 5) + c * 85 + ((x ^ y) & 15)) & 255; };
    const QByteArray rgb = samples(width, height, 3, texture);
    const QByteArray gray = samples(width, height, 1, texture);
    const QByteArray cmyk = samples(width, height, 4, texture);
    const auto add = [](const char *name, const QByteArray &jpeg, int scans) { QTest::newRow(name) << jpeg << scans; };

    // One scan for the DC coefficient, 13 for the next ones singly and one for the rest, 15 in
    // all.
    QList<jpeg_scan_info> bands{scan({0}, 0, 0)};
    for (int k = 1; k <= 13; ++k)
        bands << scan({0}, k, k);
    bands << scan({0}, 14, 63);
    add("15 bands, gray", encode(gray, width, height, {.input = JCS_GRAYSCALE, .scans = bands}), 15);
    // The luminance takes 63 single scans after the DC scan and the two colour components one
    // each: 1 + 63 + 2 = 66.
    QList<jpeg_scan_info> luminance{scan({0, 1, 2}, 0, 0)};
    for (int k = 1; k < 64; ++k)
        luminance << scan({0}, k, k);
    luminance << scan({1}, 1, 63) << scan({2}, 1, 63);
    add("luminance coefficient by coefficient, 4:2:0", encode(rgb, width, height, {.scans = luminance}), 66);
    add("luminance coefficient by coefficient, 4:4:4",
        encode(rgb, width, height, {.hSampling = 1, .vSampling = 1, .scans = luminance}), 66);
    add("every coefficient alone, 4:4:4",
        encode(rgb, width, height, {.hSampling = 1, .vSampling = 1, .scans = coefficientByCoefficient(3)}), 190);
    add("libjpeg's script, gray", encode(gray, width, height, {.input = JCS_GRAYSCALE, .progressive = true}), 6);
    add("libjpeg's script, 4:2:0", encode(rgb, width, height, {.progressive = true}), 10);
    add("libjpeg's script, 4:4:4", encode(rgb, width, height, {.hSampling = 1, .vSampling = 1, .progressive = true}), 10);
    // For four components libjpeg's own script has 2 scans for DC and 4 for each component, 18
    // together.
    add("libjpeg's script, CMYK", encode(cmyk, width, height, {.input = JCS_CMYK, .progressive = true}), 18);
    // Successive approximation down to the last bit, every component's bands apart.
    QList<jpeg_scan_info> bits{scan({0, 1, 2}, 0, 0, 0, 4)};
    // Each refinement scan adds one bit: it names the position reached so far as Ah and the next
    // lower one as Al, and the two must differ by exactly 1.
    for (int al = 3; al >= 0; --al)
        bits << scan({0, 1, 2}, 0, 0, al + 1, al);
    // AC scans may hold one component only, so each gets its own 2 first scans and 5 refinements.
    // With the 5 DC scans that is 5 + 3 * 7 = 26.
    for (int c = 0; c < 3; ++c) {
        bits << scan({c}, 1, 5, 0, 5) << scan({c}, 6, 63, 0, 5);
        for (int al = 4; al >= 0; --al)
            bits << scan({c}, 1, 63, al + 1, al);
    }
    add("bit by bit, 4:2:0", encode(rgb, width, height, {.scans = bits}), 26);
    // The most the decoder takes: every coefficient alone, in four bit planes.
    QList<jpeg_scan_info> planes;
    // For each of the 64 coefficients there is a first scan without its lowest 3 bits and then 3
    // scans that add them one by one, 256 scans in all.
    for (int k = 0; k < 64; ++k) {
        planes << scan({0}, k, k, 0, 3);
        for (int al = 2; al >= 0; --al)
            planes << scan({0}, k, k, al + 1, al);
    }
    add("every coefficient in four bit planes, gray", encode(gray, width, height, {.input = JCS_GRAYSCALE, .scans = planes}),
        256);
}

void TestPicture::scanScripts()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(int, scans);
    // Counts the start-of-scan markers to make sure that the encoder really followed the script.
    // In coded data a byte of 0xFF is followed by a stuffed zero, so the pair does not turn up
    // there by chance.
    QCOMPARE(jpeg.count(QByteArray("\xFF\xDA", 2)), scans);
    const QByteArray expected = shownPixels(jpeg);
    QVERIFY(!expected.isEmpty());
    QVERIFY(writeFile("script.jpg", jpeg));

    Picture picture;
    QCOMPARE(loadError(picture, "script.jpg"), QString());
    QCOMPARE(pixelsOf(picture), expected);
}

void TestPicture::manyScans_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    QTest::addColumn<QString>("error");

    const QString jpegError = QStringLiteral("JPEG error");
    // A small progressive file's scans (6 or 10), over and over, in a frame of the given size.
    const auto repeated = [](bool gray, int times, QSize frame) {
        // The gray file has 6 scans and the colour one 10, so 83 repeats give 498 and 40 give 400.
        // In a larger frame the data of the small picture runs out early in each scan, and libjpeg
        // still walks the remaining blocks.
        const QByteArray progressive
            = encode(blocks(40, 24), {.input = gray ? JCS_GRAYSCALE : JCS_RGB, .progressive = true});
        return withFrame(repeatScans(progressive, times), 0xC2, 8, frame.width(), frame.height());
    };
    const QSize sample(40, 24);
    // libjpeg's own script, each block walked 5.3 times: loads with room to spare.
    QTest::newRow("10 scans, 2000 x 2000") << repeated(false, 1, QSize(2000, 2000)) << QString();
    // Small pictures may have many scans; only their work is bounded.
    QTest::newRow("400 scans") << repeated(false, 40, sample) << QString();
    QTest::newRow("2000 scans") << repeated(false, 200, sample) << QString();
    QTest::newRow("20 000 scans") << repeated(false, 2000, sample) << QString();
    // Scans with a few bytes each, each walking every block of a big frame.
    QTest::newRow("498 scans, 2000 x 2000 gray") << repeated(true, 83, QSize(2000, 2000)) << jpegError;
    QTest::newRow("498 scans, 20000 x 20000 gray") << repeated(true, 83, QSize(20000, 20000)) << jpegError;
    // Scans of end-of-band runs: a few that leave most blocks to the warning,
    // and as many as cover every block of the frame without one.
    QTest::newRow("498 scans of 4 runs, 20000 x 20000") << endOfBandScans(20000, 20000, 498, 4) << jpegError;
    // A run covers at most 32767 blocks. The frame has 2500 * 2500 = 6250000, which 191 runs just
    // cover: 191 * 32767 = 6258497.
    QTest::newRow("26 scans of 191 runs, 20000 x 20000") << endOfBandScans(20000, 20000, 26, 191) << jpegError;
    // A dozen passes over the frame are free; past them, at 2048 blocks a
    // coded byte, the 4 bytes of a scan pay for 8192 of the 62500 blocks it walks.
    QTest::newRow("12 scans of 2 runs, 2000 x 2000") << endOfBandScans(2000, 2000, 12, 2) << QString();
    // Eight scans past the free dozen walk 8 * 62500 = 500000 blocks. At the rate above, even the
    // 80 coded bytes of all 20 scans would pay for no more than 163840.
    QTest::newRow("20 scans of 2 runs, 2000 x 2000") << endOfBandScans(2000, 2000, 20, 2) << jpegError;
    QTest::newRow("60 scans of 2 runs, 2000 x 2000") << endOfBandScans(2000, 2000, 60, 2) << jpegError;
    // Padding of every kind libjpeg reads past, 750 KB of it, buys nothing.
    const QByteArray bomb = endOfBandScans(2000, 2000, 60, 2);
    const QByteArray sos("\xFF\xDA", 2);
    const qsizetype dht = bomb.indexOf(QByteArray("\xFF\xC4", 2));
    // Cuts out the whole Huffman table segment: 2 bytes of marker and the length after it, which
    // counts itself.
    const QByteArray table = bomb.mid(dht, 2 + (uchar(bomb[dht + 2]) << 8 | uchar(bomb[dht + 3])));
    QByteArray comments;
    // The length 0xFFFF is the largest there is and includes its own two bytes, which leaves
    // 0xFFFD for the text. Twelve of these segments come to 786444 bytes.
    for (int i = 0; i < 12; ++i)
        comments += QByteArray("\xFF\xFE\xFF\xFF", 4) + QByteArray(0xFFFD, 'c');
    QTest::newRow("60 scans, comments before the frame")
        << bomb.left(2) + comments + bomb.mid(2) << jpegError;
    QTest::newRow("60 scans, tables again and again")
        << bomb.left(dht) + table.repeated(750000 / table.size()) + bomb.mid(dht) << jpegError;
    // 12500 bytes before each of the 60 scans add up to 750000. The marker format allows repeated
    // 0xFF before a marker, so the file stays readable.
    QTest::newRow("60 scans, fill bytes before each")
        << QByteArray(bomb).replace(sos, QByteArray(12500, '\xFF') + sos) << jpegError;
    QTest::newRow("60 scans, zeros after the coded data of each")
        << QByteArray(bomb).replace(sos, QByteArray(12500, '\0') + sos) << jpegError;
    QTest::newRow("60 scans, zeros after the end") << bomb + QByteArray(750000, '\0') << jpegError;
    // Unbounded, this keeps libjpeg busy for half a minute.
    QTest::newRow("50 000 scans, 4000 x 4000") << repeated(false, 5000, QSize(4000, 4000)) << jpegError;
}

void TestPicture::manyScans()
{
    QFETCH(QByteArray, jpeg);
    QFETCH(QString, error);
    const auto *data = reinterpret_cast<const uchar *>(jpeg.constData());
    const std::optional<Jpeg::Frame> frame = Jpeg::readFrame(data, std::size_t(jpeg.size()));
    QVERIFY(frame);
    // On a small machine the answer would be "Out of memory" and not the one of the row. The need
    // is taken with kept coefficients, as the files have many scans.
    if (!MemoryBudget::fits(std::uint64_t(jpeg.size()) + frame->memoryNeed(true), MemoryBudget::available()))
        QSKIP("No room for the picture on this machine");
    // Repeated scans are no reason for libjpeg to stop: only the bound refuses them.
    if (frame->width * frame->height < 1000000)
        QVERIFY(!decode(jpeg, JCS_RGB).isEmpty());
    QVERIFY(writeFile("scans.jpg", jpeg));

    Picture picture;
    QCOMPARE(loadError(picture, "scans.jpg"), error);
    if (error.isEmpty())
        QCOMPARE(pixelsOf(picture), shownPixels(jpeg));
}

// A file whose size the system does not know is read to its end: a child's
// environment in /proc, made of a picture's bytes.
void TestPicture::pictureOfUnknownSize()
{
    const QByteArray jpeg = encode(noise(300, 200), {.quality = 95});
    QVERIFY(jpeg.size() > 64 * 1024); // the buffer has to grow more than once
    // The system adds a zero after the last string in any case, so the served file is the picture
    // and one more byte. A picture ending in zero would be split with an empty piece at the end.
    QVERIFY(!jpeg.endsWith('\0'));
    // Each environment string is stored with a zero byte after it.
    QList<QByteArray> pieces = jpeg.split('\0');
    std::vector<char *> environment;
    // The pointers lead into the arrays of pieces, so that list must stay unchanged until the
    // child has been started.
    for (QByteArray &piece : pieces)
        environment.push_back(piece.data());
    environment.push_back(nullptr);
    char sleep[] = "sleep", seconds[] = "300";
    char *arguments[] = {sleep, seconds, nullptr};
    pid_t child = 0;
    // The program is looked up in this process's PATH; the environment passed on is picture data
    // and has none. The call returns an error number directly, with 0 for success.
    QCOMPARE(posix_spawnp(&child, "sleep", nullptr, nullptr, arguments, environment.data()), 0);
    // Kills the child, which would sleep for 300 seconds, and collects it so that no zombie is
    // left. This also happens when a check below fails.
    const auto reap = qScopeGuard([child] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    const QByteArray environ = "/proc/" + QByteArray::number(child) + "/environ";
    // The child's new environment is in place a moment after the spawn returns.
    const auto written = [&] {
        QFile file(QString::fromLatin1(environ));
        return file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(written(), 20000);
    QVERIFY(::symlink(environ.constData(), "environ.jpg") == 0);

    Picture picture;
    QCOMPARE(loadError(picture, "environ.jpg"), QString());
    QCOMPARE(pixelsOf(picture), decode(jpeg, JCS_RGB));
}

void TestPicture::samplingLayouts_data()
{
    QTest::addColumn<QByteArray>("jpeg");
    for (const LayoutTable::Case &c : LayoutTable::cases())
        QTest::newRow(c.name.constData()) << c.jpeg;
}

// The copy sampled from the rows as they are decoded is the whole picture
// drawn, byte for byte, whatever the file's layout: in boxes that take a
// fifth, two thirds, all rows but one, and one pixel.
void TestPicture::samplingLayouts()
{
    QFETCH(QByteArray, jpeg);
    const JpegFixtures::Header header = readHeader(jpeg);
    QVERIFY(header.ok);
    const QSize size(header.width, header.height);
    // The boxes come from the picture's own size, so each layout is scaled by several ratios,
    // among them one that drops a single row.
    for (const QSize box : {size / 5, size * 2 / 3, QSize(size.width(), size.height() - 1), QSize(1, 1)}) {
        // A fifth of a very small picture can round to 0, and an empty box would leave nothing to
        // compare.
        const QString differs = sampledUnlikeWhole(jpeg, box.expandedTo({1, 1}));
        QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("in %1 x %2: ").arg(box.width()).arg(box.height()) + differs));
    }
}

// Every layout libjpeg decodes: each factor 1 to 4, and along each axis every
// component's factor divides the largest.
void TestPicture::everySamplingLayout()
{
    QList<QList<int>> axis; // the factors of three components along one axis
    for (int a = 1; a <= 4; ++a)
        for (int b = 1; b <= 4; ++b)
            for (int c = 1; c <= 4; ++c) {
                const int most = std::max({a, b, c});
                // Keeps triples such as 4, 2, 1 and drops 3, 2, 1, as 2 does not divide 3. Of the
                // 64 triples 34 remain.
                if (most % a == 0 && most % b == 0 && most % c == 0)
                    axis.append(QList<int>{a, b, c});
            }
    // 16 layouts with one component and 34 * 34 = 1156 with three, each then tried as baseline and
    // as progressive.
    QList<QList<int>> layouts;
    for (int h = 1; h <= 4; ++h)
        for (int v = 1; v <= 4; ++v)
            layouts.append(QList<int>{h * 16 + v});
    for (const QList<int> &h : axis)
        for (const QList<int> &v : axis)
            layouts.append(QList<int>{h[0] * 16 + v[0], h[1] * 16 + v[1], h[2] * 16 + v[2]});
    // Failures are gathered rather than stopping at the first, because the set of layouts that
    // fail tells more than one of them. The message shows the first ten and the total.
    QStringList failures;
    for (const QList<int> &sampling : layouts) {
        for (const bool progressive : {false, true}) {
            const QByteArray jpeg = LayoutTable::layoutFile(QSize(45, 37), sampling, progressive);
            // The box is a third of the 45 x 37 picture. An empty file means that the encoder
            // failed, which must not pass as equality.
            const QString differs = jpeg.isEmpty() ? QStringLiteral("not encoded") : sampledUnlikeWhole(jpeg, {15, 12});
            if (!differs.isEmpty()) {
                QStringList factors;
                for (int s : sampling)
                    factors << QStringLiteral("%1x%2").arg(s >> 4).arg(s & 15);
                failures << factors.join(u' ') + (progressive ? QStringLiteral(" progressive: ") : QStringLiteral(" baseline: ")) + differs;
            }
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 10).join(u'\n') + QStringLiteral("\n%1 in all").arg(failures.size())));
}

// What is read counts against the budget and buys scan work, not what the
// system says the file holds: the same bytes get the same answer from a file
// served at size 0, and from one that grows or shrinks while it is read.
void TestPicture::sameAnswerWhateverTheSize()
{
    const QByteArray picture = encode(blocks(64, 48));
    // Other bytes after the picture, so that the file alone decides.
    const QByteArray trailed = picture + QByteArray(3 << 20, 'x');
    const std::optional<Jpeg::Frame> frame
        = Jpeg::readFrame(reinterpret_cast<const uchar *>(picture.constData()), std::size_t(picture.size()));
    QVERIFY(frame);
    // The filler is part of the need, since what is read is held in memory while the picture
    // decodes.
    const std::uint64_t need = std::uint64_t(trailed.size()) + frame->memoryNeed(false);
    std::uint64_t least = 0;
    // Builds the least fitting budget from the highest bit down: a step is added when even the
    // largest value below it does not fit. If 5 were the least, step 4 is added as 3 fails, step 2
    // is not as 5 fits, and step 1 is as 4 fails.
    for (std::uint64_t step = std::uint64_t(1) << 40; step > 0; step /= 2) {
        if (!MemoryBudget::fits(need, least + step - 1))
            least += step;
    }
    QVERIFY(MemoryBudget::fits(need, least) && !MemoryBudget::fits(need, least - 1));
    // Scan work past its bound, padded after its end and with comments
    // before its frame: neither buys it more.
    const QByteArray bomb = endOfBandScans(2000, 2000, 60, 2);
    QByteArray comments;
    // 32 segments of 65537 bytes, about 2 MiB of comments.
    for (int i = 0; i < 32; ++i)
        comments += QByteArray("\xFF\xFE\xFF\xFF", 4) + QByteArray(0xFFFD, 'c');
    const QString oom = QStringLiteral("Out of memory"), jpegError = QStringLiteral("JPEG error");
    const std::uint64_t plenty = MemoryBudget::available();
    const struct
    {
        QByteArray name;
        QByteArray bytes;
        std::uint64_t available;
        QString error;
    } cases[] = {
        {"fits", trailed, least, {}},
        {"byteshort", trailed, least - 1, oom},
        {"paddedbomb", bomb + QByteArray(1 << 20, '\0'), plenty, jpegError},
        {"commentedbomb", bomb.left(2) + comments + bomb.mid(2), plenty, jpegError},
    };
    QVERIFY(QDir().mkdir(QStringLiteral("served")));
    QHash<QString, SlowFolder::Speed> speeds;
    // Each case is written four times with the same bytes. The copies differ in the size that will
    // be reported for them, so a different answer can have no other cause.
    for (const auto &c : cases) {
        QVERIFY(writeFile("served/" + c.name + ".jpg", c.bytes));
        QVERIFY(writeFile("served/" + c.name + "-grows.jpg", c.bytes));
        QVERIFY(writeFile("served/" + c.name + "-shrinks.jpg", c.bytes));
        QVERIFY(writeFile("served/" + c.name + "-sizeless.jpg", c.bytes));
        // Reports less than the file holds, so that it seems to grow while it is read. The next
        // entry reports three times the true size, and the last one 0.
        speeds.insert(QString::fromLatin1(c.name + "-grows.jpg"), SlowFolder::Speed::reported(1000));
        speeds.insert(QString::fromLatin1(c.name + "-shrinks.jpg"), SlowFolder::Speed::reported(c.bytes.size() * 3));
        speeds.insert(QString::fromLatin1(c.name + "-sizeless.jpg"), SlowFolder::Speed::reported(0));
    }
    const SlowFolder folder(QDir::current().filePath(QStringLiteral("served")), speeds);
    // The served folder may not be possible on a given machine; the test then skips and gives the
    // reason.
    if (!folder.isUp())
        QSKIP(qPrintable(folder.reason()));
    for (const auto &c : cases) {
        // Has to be set before the loads below, which ask for the budget through the hook.
        budget = c.available;
        LoadHooks hooks;
        hooks.available = fixedBudget;
        // Like loadError(), but with the hooks, and the loaded picture is dropped because the
        // answer is all that counts here.
        const auto errorOf = [&](const QString &path) {
            try {
                Picture::load(QFile::encodeName(path), unscaled, hooks);
            } catch (const Exception &e) {
                return e.message();
            }
            return QString();
        };
        // The plain file comes first and sets the standard; the served copies must then give the
        // same message.
        QCOMPARE(errorOf(QStringLiteral("served/") + QString::fromLatin1(c.name) + ".jpg"), c.error);
        for (const char *kind : {"-grows.jpg", "-shrinks.jpg", "-sizeless.jpg"}) {
            const QString name = QString::fromLatin1(c.name + kind);
            QVERIFY2(errorOf(folder.filePath(name)) == c.error, qPrintable(name));
        }
    }
}

void TestPicture::changedWhileRead_data()
{
    QTest::addColumn<int>("rewrites"); // the reads during which the file is rewritten, the first ones
    QTest::newRow("during the first read") << 1;
    QTest::newRow("during the first two reads") << 2;
    QTest::newRow("during every read") << 3;
}

// A file rewritten in place while it is read is read again from its start,
// until a read finds it unchanged, three reads at most: then what the last
// read gave shows, as one decoder of those bytes shows it. Each rewrite puts
// the other of two pictures in place, after the first 64 KiB piece of a read.
void TestPicture::changedWhileRead()
{
    QFETCH(int, rewrites);
    QByteArray versions[2] = {encode(noise(500, 400, 1)), encode(noise(500, 400, 2))};
    const qsizetype length = std::max(versions[0].size(), versions[1].size());
    for (QByteArray &version : versions)
        version.append(length - version.size(), '\0'); // after the end of the image: never decoded
    QVERIFY(length > 2 * 64 * 1024);
    QVERIFY(writeFile("changing.jpg", versions[0]));
    // Each version a time of its own, also where the file system's clock
    // would give two rewrites close together the same one.
    const auto setTime = [](int fd, int version) {
        const timespec times[2] = {{1'000'000'000 + version, 0}, {1'000'000'000 + version, 0}};
        return ::futimens(fd, times) == 0;
    };
    {
        const int fd = ::open("changing.jpg", O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const bool set = setTime(fd, 0);
        ::close(fd);
        QVERIFY(set);
    }
    int reads = 1, shown = 0; // the version in place
    qsizetype told = 0, cut = 0; // of this read; where its last rewrite came
    bool written = true;
    LoadHooks hooks;
    hooks.readAgain = [&] {
        ++reads;
        told = 0;
    };
    hooks.read = [&](const uchar *, std::size_t size) {
        told += qsizetype(size);
        if (reads > rewrites || told < 64 * 1024 || told - qsizetype(size) >= 64 * 1024)
            return;
        shown = 1 - shown;
        cut = told;
        const int fd = ::open("changing.jpg", O_WRONLY | O_CLOEXEC);
        written = fd >= 0 && ::pwrite(fd, versions[shown].constData(), std::size_t(length), 0) == length
                  && setTime(fd, reads) && written;
        if (fd >= 0)
            ::close(fd);
    };
    FileStamp steady;
    hooks.ended = [&](const FileStamp &stamp) { steady = stamp; };
    const Picture picture = Picture::load("changing.jpg", unscaled, hooks);
    QVERIFY(written);
    QCOMPARE(reads, std::min(rewrites + 1, 3));
    // Unchanged during its last read, the file's stamp is told; else none.
    QCOMPARE(steady.valid(), rewrites < 3);
    const QByteArray last = rewrites < 3 ? versions[shown] : versions[1 - shown].left(cut) + versions[shown].mid(cut);
    QCOMPARE(pixelsOf(picture), shownPixels(last));
    QVERIFY(pixelsOf(picture) != shownPixels(versions[1 - shown]));
}

// The tests need no window system, so this main function creates an application object without a
// GUI.
QTEST_GUILESS_MAIN(TestPicture)
#include "tst_picture.moc"
