// SPDX-License-Identifier: MIT
#include "awaited.h"
#include "files/currentdir.h"
#include "bench/aheadbench.h"

#include "bench/inturns.h"
#include "bench/measure.h"
#include "bench/picturebench.h"
#include "browser/unit1.h"
#include "toolkit/application.h"
#include "base/exception.h"
#include "loading/imageview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int runs = 15;
const char peakOption[] = "--ahead-peak";
const char windowOption[] = "--window-peak";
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
        loadNow(view, name);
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
        box.view.decodeAhead({sample.name}, workingFolder());
        if (!box.aheadReady())
            return false;
        const double ms = millisecondsOf([&] { box.step(sample.name); });
        if (run >= 0)
            steps.push_back(ms);
    }
    std::printf("  sequential step, the content check included, %.1f ms (goal <= 16)\n", median(steps));
    return true;
}

// A step to the sample while the decode ahead of another large file runs,
// against a plain load of it, in turns.
bool benchRandom(const Sample &sample, const QByteArray &start, const QByteArray &other, double goal)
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
        box.view.decodeAhead({other}, workingFolder());
        ok = box.waitFor([&] { return box.view.ahead().state() == State::Running; }) && ok;
        std::this_thread::sleep_for(pause); // well into the decode
        random.push_back(millisecondsOf([&] { box.step(sample.name); }));
        // The next run starts with the worker idle.
        if (!box.waitFor([&] { return box.view.ahead().stopped() > stopped; }, 10))
            std::printf("  (the decode ahead ended before the step)\n");
    };
    for (int run = -1; run < runs; ++run) { // run -1 warms up
        inTurns(run, elsewhere, alone);
        if (run < 0) {
            random.clear();
            plain.clear();
        }
    }
    const double r = median(random), p = median(plain);
    std::printf("  random access %.1f ms | plain load %.1f ms | ratio %.2f (goal <= %.2f)\n", r, p, r / p, goal);
    return ok;
}

// Steps to 24 MP photos that were not decoded ahead, each split in bands
// over the cores, against loads of the same files on one thread, in turns.
// The goal is for each step against the load of its own file: the median of
// times of several kinds of photo is that of whichever kind lies in the
// middle. A goal of 0 prints none.
bool benchRandomInBands(const char *title, const std::vector<const Sample *> &photos, double goal)
{
    Box box;
    std::vector<double> stepped, alone, ratios;
    bool ok = true;
    for (int run = -1; run < runs; ++run) { // run -1 warms up
        const QByteArray &name = photos[std::size_t(run + 1) % photos.size()]->name;
        const auto step = [&] {
            box.view.dropAhead();
            const double ms = millisecondsOf([&] { box.step(name); });
            if (run >= 0)
                stepped.push_back(ms);
        };
        const auto oneThread = [&] {
            const double ms = millisecondsOf([&] {
                try {
                    Picture::load(name, {QSize(800, 600), true, true});
                } catch (const Exception &) {
                    ok = false;
                }
            });
            if (run >= 0)
                alone.push_back(ms);
        };
        inTurns(run, step, oneThread);
        if (run >= 0)
            ratios.push_back(stepped.back() / alone.back());
    }
    const double s = median(stepped), a = median(alone);
    std::printf("  random access %s, in bands %.1f ms | a load on one thread %.1f ms | each step against its file's"
                " load %.2f", title, s, a, median(ratios));
    if (goal > 0)
        std::printf(" (goal <= %.2f)", goal);
    std::printf("\n");
    return ok;
}

// A step back after a step on, both neighbours of the photo stepped on to
// decoded ahead meanwhile: the user's direction first, then the other one.
bool benchStepBack(const std::vector<QByteArray> &photos)
{
    Box box;
    std::vector<double> back;
    const auto ready = [&](const QByteArray &name) {
        return box.waitFor([&] {
            const State state = box.view.ahead().state(name);
            return state == State::Ready || state == State::Failed;
        }) && box.view.ahead().state(name) == State::Ready;
    };
    for (int run = -1; run < runs; ++run) {
        box.step(photos[0]);
        box.view.decodeAhead({photos[1]}, workingFolder());
        if (!ready(photos[1]))
            return false;
        box.step(photos[1]);
        box.view.decodeAhead({photos[2], photos[0]}, workingFolder());
        if (!ready(photos[2]) || !ready(photos[0]))
            return false;
        const double ms = millisecondsOf([&] { box.step(photos[0]); });
        if (run >= 0)
            back.push_back(ms);
    }
    std::printf("  a step back after a step on, the content check included, %.1f ms (goal <= 16)\n", median(back));
    return true;
}

qint64 peakKilobytes(const QStringList &files)
{
    return peakKilobytes(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(peakOption)} + files);
}

// The goal is for the ratio to the pixels and file of the largest photo; with
// a progressive photo among them, for the ratio to its coefficient buffer.
void benchPeak(const std::vector<const Sample *> &photos, double goal)
{
    QStringList files, titles;
    double one = 0, coefficients = 0;
    for (const Sample *sample : photos) {
        files << QFile::decodeName(sample->name);
        titles << QString::fromLatin1(sample->title).section(u' ', 2);
        one = std::max(one, pixelsAndFile(*sample));
        if (sample->multiScan)
            coefficients = std::max(coefficients, double(coefficientBytes(*sample)));
    }
    const qint64 empty = peakKilobytes({});
    const qint64 stepping = peakKilobytes(files);
    if (empty < 0 || stepping < 0) {
        std::printf("  peak memory: the child run failed\n");
        return;
    }
    const double used = double(stepping - empty) * 1024;
    std::printf("  peak memory stepping through %s: %.1f MB | pixels + file of the largest %.1f MB | ratio %.2f",
                qPrintable(titles.join(QStringLiteral(", "))), used / 1e6, one / 1e6, used / one);
    if (coefficients > 0)
        std::printf("\n    libjpeg's coefficient buffer %.1f MB | ratio %.2f (goal <= %.2f)\n", coefficients / 1e6,
                    used / coefficients, goal);
    else
        std::printf(" (goal <= %.2f)\n", goal);
}

// The window's whole peak memory, idle and showing the second of three 24 MP
// photos with both neighbours decoded ahead, each in a child run of its own.
bool benchWindowPeak(const QString &folder)
{
    const QString program = QCoreApplication::applicationFilePath();
    const qint64 idle = peakKilobytes(program, {QString::fromLatin1(windowOption)});
    const qint64 showing = peakKilobytes(program, {QString::fromLatin1(windowOption), folder});
    if (idle < 0 || showing < 0) {
        std::printf("  the window's peak memory: a child run failed\n");
        return false;
    }
    std::printf("  the program's window showing one with both neighbours decoded ahead: peak memory (VmHWM) %.1f MiB"
                " (goal <= 50) | the idle window %.1f MiB\n", double(showing) / 1024, double(idle) / 1024);
    return true;
}

// Whether a widget has been painted since the flag was last cleared.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

bool processEventsUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The window child: "--window-peak [FOLDER]".
int runWindowPeakChild(int argc, char **argv)
{
    // The program's application object and window, as it starts them.
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argv[0], nullptr};
    Application app(toolkitArgc, toolkitArgv);
    app.setTitle(QStringLiteral("Wendora"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/wendora.png")));
    app.initialize();
    TForm1 form;
    PaintWatch window, view;
    form.installEventFilter(&window);
    form.Image1->installEventFilter(&view);
    form.show();
    if (!processEventsUntil([&] { return window.painted; }))
        return 1;
    if (argc > 2) {
        // The search button with an empty field, in the folder: its first
        // picture shown, the next one decoded ahead; then a step on to it.
        try {
            awaited(CurrentDirectory::enter(QFile::decodeName(argv[2])));
        } catch (const Exception &) {
            return 1;
        }
        form.Edit1->setText(QString());
        view.painted = false;
        try {
            awaited(form.Image6Click());
        } catch (const Exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        const DecodeAhead &ahead = form.Image1->ahead();
        const auto ended = [&](const QByteArray &name) {
            return ahead.state(name) == State::Ready || ahead.state(name) == State::Failed;
        };
        if (form.ListBox1->count() < 3 || form.Image1->picture().size() != QSize(6000, 4000))
            return 1;
        const QByteArray first = QFile::encodeName(form.ListBox1->itemText(0));
        const QByteArray second = QFile::encodeName(form.ListBox1->itemText(1));
        const QByteArray third = QFile::encodeName(form.ListBox1->itemText(2));
        if (!processEventsUntil([&] { return view.painted && ended(second); }) || ahead.state(second) != State::Ready)
            return 1;
        view.painted = false;
        form.ListBox1->setItemIndex(1);
        emit form.ListBox1->userClick();
        if (!processEventsUntil([&] { return form.isIdle() && view.painted && ended(first) && ended(third); })
            || ahead.state(first) != State::Ready || ahead.state(third) != State::Ready)
            return 1;
    }
    printPeakKilobytes();
    return 0;
}

} // namespace

bool isAheadPeakChild(int argc, char **argv)
{
    return argc > 1 && (std::strcmp(argv[1], peakOption) == 0 || std::strcmp(argv[1], windowOption) == 0);
}

int runAheadPeakChild(int argc, char **argv)
{
    if (std::strcmp(argv[1], windowOption) == 0)
        return runWindowPeakChild(argc, argv);
    QApplication app(argc, argv);
    Box box;
    for (int i = 2; i < argc; ++i) {
        box.step(argv[i]);
        if (i + 1 < argc) {
            box.view.decodeAhead({argv[i + 1]}, workingFolder());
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
    const Sample &small = samples[4], &restarts = samples[5];
    const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other-progressive.jpg")));
    const QByteArray recent = QFile::encodeName(dir.filePath(QStringLiteral("recent.jpg")));
    // Four different files of one kind of photo.
    std::vector<Sample> copies(3, baseline);
    bool copied = copyFile(progressive.name, other);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        copies[i].name = QFile::encodeName(dir.filePath(QStringLiteral("copy%1.jpg").arg(i)));
        copied = copyFile(baseline.name, copies[i].name) && copied;
    }
    // A folder of three of them for the window.
    const QString folder = dir.filePath(QStringLiteral("window"));
    copied = QDir().mkdir(folder) && copied;
    for (const char *name : {"/1.jpg", "/2.jpg", "/3.jpg"})
        copied = copyFile(baseline.name, QFile::encodeName(folder + QLatin1String(name))) && copied;
    if (!copied) {
        std::printf("Could not copy a sample\n");
        return 1;
    }

    std::printf("Decoding ahead: medians of %d sequential steps and of %d random ones against as many plain loads,"
                " in turns, in an 800 x 600 box\n", runs, runs);
    bool ok = true;
    for (const Sample *sample : {&baseline, &progressive, &cmyk, &small}) {
        std::printf("%s\n", sample->title);
        std::fflush(stdout);
        ok = benchSequential(*sample, full.name) && ok;
        // The fixed costs of a step weigh most on a small picture.
        ok = benchRandom(*sample, small.name, other, sample == &small ? 1.15 : 1.20) && ok;
        std::fflush(stdout);
    }
    // Every step proves the same way that the file is unchanged: one that
    // was just written is no slower.
    std::printf("%s, written anew just before its decode\n", baseline.title);
    Sample written = baseline;
    written.name = recent;
    ok = benchSequential(written, full.name, baseline.name) && ok;
    std::printf("24 MP photos\n");
    std::fflush(stdout);
    ok = benchStepBack({copies[0].name, copies[1].name, copies[2].name}) && ok;
    // As phones write them, with restart markers; then one without among them.
    ok = benchRandomInBands("among photos with restart markers", {&restarts, &full, &cmyk}, 0.60) && ok;
    ok = benchRandomInBands("with one of four without them", {&baseline, &restarts, &full, &cmyk}, 0) && ok;
    benchPeak({&baseline, &copies[0], &copies[1], &copies[2]}, 0.35);
    // Single scans all: no more than the four baseline photos.
    benchPeak({&baseline, &full, &cmyk}, 0.35);
    // The steps wait for each decode ahead: a load of the progressive photo
    // alone (1.10), and the photo shown beside it, its drawn copy and the
    // painted box (0.05 of the coefficient buffer).
    benchPeak({&baseline, &progressive, &full}, 1.15);
    ok = benchWindowPeak(folder) && ok;
    std::printf("Decoding ahead took %.1f s\n", double(total.elapsed()) / 1000);
    return ok ? 0 : 1;
}
