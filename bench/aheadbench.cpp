#include "bench/aheadbench.h"

#include "bench/inturns.h"
#include "bench/measure.h"
#include "bench/picturebench.h"
#include "platform/imageview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int runs = 7;
// A step elsewhere is short and meets a busy worker: more runs.
constexpr int randomRuns = 15;
const char peakOption[] = "--ahead-peak";
using State = DecodeAhead::State;

// The view as the window has it after its first scan.
struct Box
{
    ImageView view;
    QImage screen{800, 600, QImage::Format_ARGB32_Premultiplied};

    Box()
    {
        view.resize(800, 600);
        view.setStretch(true);
        view.setProportional(true);
    }
    // A step: the load, then the paint that shows its result.
    void step(const QByteArray &name)
    {
        view.load(name);
        view.render(&screen);
    }
    bool waitFor(const std::function<bool()> &done, int seconds = 60) const
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > seconds * 1000)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    bool aheadReady() const
    {
        return waitFor([this] { return view.ahead().state() == State::Ready || view.ahead().state() == State::Failed; })
            && view.ahead().state() == State::Ready;
    }
};

qint64 changeAgeMs(const QByteArray &name)
{
    struct stat info;
    if (::stat(name.constData(), &info) != 0)
        return 0;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - changed).count();
}

bool copyFile(const QByteArray &from, const QByteArray &to)
{
    QFile::remove(QFile::decodeName(to));
    return QFile::copy(QFile::decodeName(from), QFile::decodeName(to));
}

// From the 4:4:4 picture, so that every step also lets a 24 MP picture go.
// With a source, the sample is written anew from it before each decode.
bool benchSequential(const Sample &sample, const QByteArray &start, const QByteArray &source = {})
{
    Box box;
    std::vector<double> steps;
    for (int run = -1; run < runs; ++run) {
        if (!source.isEmpty() && !copyFile(source, sample.name))
            return false;
        box.step(start);
        box.view.decodeAhead(sample.name);
        if (!box.aheadReady())
            return false;
        const double ms = millisecondsOf([&] { box.step(sample.name); });
        if (run >= 0)
            steps.push_back(ms);
    }
    std::printf("  sequential step %.1f ms (goal <= 16)\n", median(steps));
    return true;
}

// A step to the sample while the decode ahead of another large file runs,
// against a plain load of it, in turns.
bool benchRandom(const Sample &sample, const QByteArray &start, const QByteArray &other)
{
    // Both after the same pause: a load right after another one is faster
    // than after a pause, busy worker or not.
    constexpr auto pause = std::chrono::milliseconds(20);
    Box box;
    std::vector<double> random, plain;
    bool ok = true;
    const auto alone = [&] {
        box.step(start);
        box.view.dropAhead();
        std::this_thread::sleep_for(pause);
        plain.push_back(millisecondsOf([&] { box.step(sample.name); }));
    };
    const auto elsewhere = [&] {
        box.step(start);
        const int stopped = box.view.ahead().stopped();
        box.view.decodeAhead(other);
        ok = box.waitFor([&] { return box.view.ahead().state() == State::Running; }) && ok;
        std::this_thread::sleep_for(pause); // well into the decode
        random.push_back(millisecondsOf([&] { box.step(sample.name); }));
        // The next run starts with the worker idle.
        if (!box.waitFor([&] { return box.view.ahead().stopped() > stopped; }, 10))
            std::printf("  (the decode ahead ended before the step)\n");
    };
    for (int run = -1; run < randomRuns; ++run) { // run -1 warms up
        inTurns(run, elsewhere, alone);
        if (run < 0) {
            random.clear();
            plain.clear();
        }
    }
    const double r = median(random), p = median(plain);
    std::printf("  random access %.1f ms | plain load %.1f ms | ratio %.2f (goal <= 1.20)\n", r, p, r / p);
    return ok;
}

qint64 peakKilobytes(const QStringList &files)
{
    return peakKilobytes(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(peakOption)} + files);
}

void benchPeak(const std::vector<const Sample *> &photos, const char *note)
{
    QStringList files;
    double one = 0;
    for (const Sample *sample : photos) {
        files << QFile::decodeName(sample->name);
        one = std::max(one, double(sample->width) * sample->height * 3 + double(QFile(files.last()).size()));
    }
    const qint64 empty = peakKilobytes({});
    const qint64 stepping = peakKilobytes(files);
    if (empty < 0 || stepping < 0) {
        std::printf("  peak memory: the child run failed\n");
        return;
    }
    const double used = double(stepping - empty) * 1024;
    QStringList titles;
    for (const Sample *sample : photos)
        titles << QString::fromLatin1(sample->title).section(u' ', 2);
    std::printf("  peak memory stepping through %s: %.1f MB | pixels + file of the largest %.1f MB | ratio %.2f%s\n",
                qPrintable(titles.join(QStringLiteral(", "))), used / 1e6, one / 1e6, used / one, note);
}

} // namespace

bool isAheadPeakChild(int argc, char **argv)
{
    return argc > 1 && std::strcmp(argv[1], peakOption) == 0;
}

int runAheadPeakChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    Box box;
    for (int i = 2; i < argc; ++i) {
        box.step(argv[i]);
        if (i + 1 < argc) {
            box.view.decodeAhead(argv[i + 1]);
            if (!box.aheadReady())
                return 1;
        }
    }
    printPeakKilobytes();
    return 0;
}

int runAheadBenchmarks()
{
    QElapsedTimer total;
    total.start();
    const std::vector<Sample> *made = benchmarkSamples();
    QTemporaryDir dir; // for copies
    if (!made || !dir.isValid())
        return 1;
    const std::vector<Sample> &samples = *made;
    const Sample &baseline = samples[0], &progressive = samples[1], &full = samples[2], &cmyk = samples[3];
    const Sample &small = samples[4];
    const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other-progressive.jpg")));
    const QByteArray recent = QFile::encodeName(dir.filePath(QStringLiteral("recent.jpg")));
    // Four different files of one kind of photo.
    std::vector<Sample> copies(3, baseline);
    bool copied = copyFile(progressive.name, other);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        copies[i].name = QFile::encodeName(dir.filePath(QStringLiteral("copy%1.jpg").arg(i)));
        copied = copyFile(baseline.name, copies[i].name) && copied;
    }
    if (!copied) {
        std::printf("Could not copy a sample\n");
        return 1;
    }
    // Photos have not changed for longer than file systems' time steps, so
    // their times tell; a file changed within the last two seconds is
    // compared by its bytes instead.
    for (const QByteArray &name : {baseline.name, progressive.name, full.name, cmyk.name, small.name, other,
                                   copies[0].name, copies[1].name, copies[2].name}) {
        while (changeAgeMs(name) < 2100)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::printf("Decoding ahead: medians of %d sequential steps and %d random ones in an 800 x 600 box\n", runs,
                randomRuns);
    bool ok = true;
    for (const Sample *sample : {&baseline, &progressive, &cmyk, &small}) {
        std::printf("%s\n", sample->title);
        std::fflush(stdout);
        ok = benchSequential(*sample, full.name) && ok;
        ok = benchRandom(*sample, small.name, other) && ok;
        std::fflush(stdout);
    }
    std::printf("%s, written just before its decode\n", baseline.title);
    Sample written = baseline;
    written.name = recent;
    ok = benchSequential(written, full.name, baseline.name) && ok;
    std::printf("24 MP photos\n");
    std::fflush(stdout);
    benchPeak({&baseline, &copies[0], &copies[1], &copies[2]}, " (goal <= 2.20)");
    benchPeak({&baseline, &full, &cmyk}, "");
    benchPeak({&baseline, &progressive, &full}, " (with libjpeg's whole-image coefficients)");
    std::printf("Decoding ahead took %.1f s\n", double(total.elapsed()) / 1000);
    return ok ? 0 : 1;
}
