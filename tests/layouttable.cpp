// SPDX-License-Identifier: MIT
#include "layouttable.h"

#include "jpegfixtures.h"

#include <QImage>

#include <algorithm>

using namespace JpegFixtures;

namespace {

jpeg_scan_info scan(int component, int Ss, int Se, int Ah, int Al)
{
    return {1, {component}, Ss, Se, Ah, Al};
}

struct Layout
{
    const char *name;
    QList<int> sampling; // h * 16 + v of every component
    J_COLOR_SPACE stored = JCS_UNKNOWN;
    bool modelled = true; // one scan, each factor's upsampling 1, 2 or 4
};

const QList<Layout> layouts{
    {"gray 1x1", {0x11}},
    {"gray 2x2", {0x22}},
    {"gray 1x2", {0x12}},
    {"gray 2x1", {0x21}},
    {"gray 4x4", {0x44}},
    {"4:4:4", {0x11, 0x11, 0x11}},
    {"4:2:2", {0x21, 0x11, 0x11}},
    {"4:4:0", {0x12, 0x11, 0x11}},
    {"4:2:0", {0x22, 0x11, 0x11}},
    {"4:1:1", {0x41, 0x11, 0x11}},
    {"4:1:0", {0x42, 0x11, 0x11}},
    {"luma 1x4", {0x14, 0x11, 0x11}},
    {"luma 2x4", {0x24, 0x11, 0x11}},
    {"luma 2x2 chroma 1x2", {0x22, 0x12, 0x12}},
    {"chroma 2x2 over luma 1x1", {0x11, 0x22, 0x22}},
    {"CMYK", {0x11, 0x11, 0x11, 0x11}},
    {"YCCK", {0x22, 0x11, 0x11, 0x22}, JCS_YCCK},
    // Left to one decoder: factors of 3, and MCUs too large for one scan.
    {"luma 3x1", {0x31, 0x11, 0x11}, JCS_UNKNOWN, false},
    {"luma 3x3 a scan each", {0x33, 0x11, 0x11}, JCS_UNKNOWN, false},
    {"luma 4x4 a scan each", {0x44, 0x11, 0x11}, JCS_UNKNOWN, false},
    {"CMYK 1x2 and 2x4 a scan each", {0x12, 0x11, 0x24, 0x12}, JCS_UNKNOWN, false},
};

// The entropy-coded data of the first scan: from after its header to the
// file's last two bytes.
std::pair<qsizetype, qsizetype> dataOf(const QByteArray &jpeg)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    return {sos + 2 + (uchar(jpeg[sos + 2]) << 8 | uchar(jpeg[sos + 3])), jpeg.size() - 2};
}

// The restart marker nearest to a place.
qsizetype markerNear(const QByteArray &jpeg, qsizetype at)
{
    const auto [from, end] = dataOf(jpeg);
    qsizetype best = -1;
    for (qsizetype i = from; i + 1 < end; ++i) {
        if (uchar(jpeg[i]) == 0xFF && (uchar(jpeg[i + 1]) & 0xF8) == 0xD0
            && (best < 0 || std::abs(i - at) < std::abs(best - at)))
            best = i;
    }
    return best;
}

struct Content
{
    const char *name;
    bool noisy;
    int quality;
    bool optimize;
};

} // namespace

namespace {

// The encoder's options for a layout; progressive files whose MCU is too
// large for an interleaved scan get a script of one component a scan, and
// sequential ones a scan per component.
Options layoutOptions(const QList<int> &sampling, bool progressive, int restartInterval)
{
    const int components = int(sampling.size());
    Options options{.progressive = progressive, .sampling = sampling, .restartInterval = restartInterval};
    int blocksInMcu = 0;
    for (int s : sampling)
        blocksInMcu += (s >> 4) * (s & 15);
    if (blocksInMcu > 10) {
        options.nonInterleaved = !progressive;
        options.progressive = false;
        if (progressive) {
            for (int c = 0; c < components; ++c)
                options.scans << scan(c, 0, 0, 0, 1) << scan(c, 1, 63, 0, 2) << scan(c, 1, 63, 2, 1)
                              << scan(c, 0, 0, 1, 0) << scan(c, 1, 63, 1, 0);
        }
    }
    if (components != 3)
        options.input = components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
    return options;
}

} // namespace

QByteArray LayoutTable::layoutFile(QSize size, const QList<int> &sampling, bool progressive, int restartInterval)
{
    const QImage image = noise(size.width(), size.height(), quint32(size.width() * 31 + size.height()));
    return encode(image, layoutOptions(sampling, progressive, restartInterval));
}

const QList<LayoutTable::Case> &LayoutTable::cases()
{
    static const QList<Case> table = [] {
        QList<Case> rows;
        for (const Layout &layout : layouts) {
            int h = 1, v = 1;
            for (int s : layout.sampling) {
                h = std::max(h, s >> 4);
                v = std::max(v, s & 15);
            }
            // A scan of one component has MCUs of one block.
            const QSize mcu = layout.sampling.size() == 1 ? QSize(8, 8) : QSize(8 * h, 8 * v);
            // Three MCUs a row, the last cut short; forty rows of MCUs, the
            // last cut short: enough for three bands from restart markers
            // every row, for two every second row.
            const QSize size(3 * mcu.width() - 3, 40 * mcu.height() - 5);
            const QImage noisy = noise(size.width(), size.height(), quint32(layout.sampling.size() * 1000 + h * 16 + v));
            const QImage smooth = noisy.scaled(std::max(1, size.width() / 10), std::max(1, size.height() / 10))
                                      .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const auto file = [&](const Content &content, int restartInterval, bool progressive) {
                Options options = layoutOptions(layout.sampling, progressive, restartInterval);
                options.stored = layout.stored;
                options.quality = content.quality;
                options.optimize = content.optimize;
                return encode(content.noisy ? noisy : smooth, options);
            };
            const Content noise100{"noise, quality 100", true, 100, false};
            const Content smoothOwn{"smooth, own tables", false, 90, true};
            const Content smoothPlain{"smooth", false, 90, false};
            const Content noiseOwn{"noise, own tables", true, 75, true};
            const struct
            {
                const char *restarts;
                int interval;
                Content content;
            } clean[] = {
                {"no restarts", 0, noise100},
                {"no restarts", 0, smoothOwn},
                {"restart every row", 3, smoothPlain},
                {"restart every 2 MCUs", 2, noiseOwn},
                {"restarts 10 rows apart", 30, smoothPlain},
            };
            for (const auto &c : clean) {
                const QByteArray jpeg = file(c.content, c.interval, false);
                const QByteArray name = QByteArray(layout.name) + ", " + c.restarts + ", " + c.content.name;
                rows.append({name, jpeg, layout.modelled});
                // Damage inside each of three bands, in the files with and
                // without restart markers that bands start from.
                if (c.interval != 0 && c.interval != 3)
                    continue;
                if (c.interval == 0 && c.content.optimize)
                    continue;
                const auto [from, end] = dataOf(jpeg);
                for (const double where : {0.2, 0.55, 0.9}) {
                    const qsizetype at = from + qsizetype(double(end - from) * where);
                    const QByteArray band = QByteArray::number(int(where * 100)) + "%";
                    rows.append({name + ", cut at " + band, jpeg.left(at), false});
                    QByteArray changed = jpeg;
                    changed[at] = char(uchar(changed[at]) ^ 0x5A);
                    changed[at + 1] = char(uchar(changed[at + 1]) ^ 0xA5);
                    rows.append({name + ", bytes changed at " + band, changed, false});
                    const qsizetype marker = markerNear(jpeg, at);
                    if (marker < 0)
                        continue;
                    rows.append({name + ", restart marker gone at " + band, QByteArray(jpeg).remove(marker, 2), false});
                    QByteArray wrong = jpeg;
                    wrong[marker + 1] = char(0xD0 + (uchar(wrong[marker + 1]) - 0xD0 + 3) % 8);
                    rows.append({name + ", restart marker out of sequence at " + band, wrong, false});
                }
            }
            rows.append({QByteArray(layout.name) + ", progressive", file(noise100, 0, true), false});
        }
        // Crafted: DC values past an int above the middle rows, and a climb
        // that stays just inside.
        rows.append({"gray, DC value past an int", dcClimb(4096, 2048, 70000), false});
        rows.append({"gray, DC value just inside an int", dcClimb(4096, 2048, 65538), true});
        return rows;
    }();
    return table;
}
