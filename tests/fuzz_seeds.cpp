// Writes the fuzzer's first inputs into the folder given: small files of each
// kind the decoder meets, made with libjpeg.

#include "jpegfixtures.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <utility>

using namespace JpegFixtures;

namespace {

// The file's scans, from the first SOS to the EOI, written `times` over.
QByteArray repeatScans(const QByteArray &jpeg, int times)
{
    const qsizetype first = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    return jpeg.left(first) + jpeg.mid(first, end - first).repeated(times) + jpeg.mid(end);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QImage image = blocks(32, 24);
    QByteArray cmyk;
    for (int i = 0; i < 32 * 24 * 4; ++i)
        cmyk.append(char(i * 7 % 251));
    const QByteArray baseline = encode(image);
    const QByteArray progressive = encode(image, {.progressive = true});
    const QList<std::pair<const char *, QByteArray>> seeds = {
        {"baseline.jpg", baseline},
        {"progressive.jpg", progressive},
        {"gray.jpg", encode(image, {.input = JCS_GRAYSCALE})},
        {"grayprogressive.jpg", encode(image, {.input = JCS_GRAYSCALE, .progressive = true})},
        {"444.jpg", encode(image, {.hSampling = 1, .vSampling = 1})},
        {"storedrgb.jpg", encode(image, {.stored = JCS_RGB})},
        {"cmyk.jpg", encode(cmyk, 32, 24, {.input = JCS_CMYK})},
        {"ycck.jpg", encode(cmyk, 32, 24, {.input = JCS_CMYK, .stored = JCS_YCCK})},
        {"arithmetic.jpg", encode(image, {.arithmetic = true})},
        {"arithprogressive.jpg", encode(image, {.progressive = true, .arithmetic = true})},
        {"truncated.jpg", baseline.left(baseline.size() * 2 / 3)},
        {"truncatedprogressive.jpg", progressive.left(progressive.size() * 2 / 3)},
        // Just past the decoder's bound on scans.
        {"manyscans.jpg", repeatScans(encode(blocks(8, 8), {.input = JCS_GRAYSCALE, .progressive = true}), 84)},
    };
    int failed = 0;
    for (const auto &[name, bytes] : seeds) {
        if (bytes.isEmpty() || !writeFile(QByteArray(argv[1]) + '/' + name, bytes)) {
            std::fprintf(stderr, "%s: cannot make %s\n", argv[0], name);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
