// SPDX-License-Identifier: MIT
#include "jpegfixtures.h"

#include "platform/exception.h"
#include "platform/jpegdecoder.h"
#include "platform/memorybudget.h"
#include "platform/picture.h"

#include <QtTest>

#include <atomic>
#include <future>

using namespace JpegFixtures;

namespace {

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

} // namespace

class TestBandDecode : public QObject
{
    Q_OBJECT

private slots:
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
