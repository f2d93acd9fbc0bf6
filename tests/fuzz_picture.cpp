// libFuzzer target: the bytes are a .jpg file's content, taken through what
// Picture::load does once the file is read. Every input must end in a
// picture as its frame declares it or in one of the program's messages.

#include "platform/exception.h"
#include "platform/jpegdecoder.h"
#include "platform/memorybudget.h"
#include "platform/picture.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The fuzzer runs with a memory cap; big declared sizes must be refused by
// the program's own check well below it, not by the cap.
const std::uint64_t available = std::min<std::uint64_t>(MemoryBudget::available(), std::uint64_t(512) << 20);

[[noreturn]] void fault(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "fuzz_picture: %s %s\n", what, qPrintable(detail));
    std::abort();
}

void check(const QImage &image, const uchar *data, std::size_t size)
{
    if (size == 0) {
        if (!image.isNull())
            fault("a picture from an empty file");
        return;
    }
    const std::optional<JpegFrame> frame = JpegFrame::find(data, size);
    if (!frame || !frame->supported())
        fault("a picture from a refused frame");
    if (image.format() != QImage::Format_RGB888 || image.width() != frame->width
        || image.height() != frame->height || image.bytesPerLine() != Jpeg::bytesPerLine(frame->width))
        fault("a picture unlike its frame");
    // The sanitizer sees any row the buffer is too short for.
    unsigned sum = 0;
    for (int y = 0; y < image.height(); ++y)
        sum += image.constScanLine(y)[image.width() * 3 - 1];
    if (sum > unsigned(image.height()) * 255)
        fault("impossible pixels");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        check(Picture::fromJpegBytes(data, size, available), data, size);
    } catch (const Exception &e) {
        const QString &message = e.message();
        if (message != u"JPEG error" && message != u"Out of memory" && message != u"Wrong image format")
            fault("unexpected message", message);
    } catch (const std::exception &e) {
        fault("foreign exception", QString::fromUtf8(e.what()));
    } catch (...) {
        fault("unknown exception");
    }
    return 0;
}
