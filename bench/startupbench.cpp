// SPDX-License-Identifier: MIT
#include "bench/startupbench.h"

#include "bench/inturns.h"
#include "bench/measure.h"
#include "bench/picturebench.h"
#include "jpeg/picture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

// Two benchmarks time child processes and print medians. One runs four program variants in
// rotation up to their first paint; the other starts a specially marked build on a private X
// server, reads a time for each start-up step from its output, and sets the gaps beside a bare Qt
// window and beside loads made in this process. Both depend on the children printing readings of
// the clock the parent read just before starting them. The timing loops count from -1 and drop
// that run's figures, so a median rests on `runs` values.
constexpr int runs = 15;

qint64 monotonicNs()
{
    // The monotonic clock has one origin for all processes of the machine, so a child's reading
    // minus the parent's is a real duration. A clock counted per process could not be subtracted
    // this way, nor could another unit than the children's nanoseconds.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// From just before the process is started until the child says it painted.
double millisecondsToFirstPaint(const QString &program, const QStringList &arguments,
                                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess child;
    child.setProcessEnvironment(environment);
    const qint64 start = monotonicNs();
    child.start(program, arguments);
    // This is false as well when the program could not be started, not only after 60 seconds. A
    // child still running then is killed by QProcess's destructor.
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return -1;
    // Output that is no number converts to 0 and so ends as -1. With a start of 5000000000 and a
    // printed 5120000000 the result is 120.0 ms. A valid result is above zero, so -1 cannot be
    // mistaken for one.
    const qint64 painted = child.readAllStandardOutput().trimmed().toLongLong();
    return painted > start ? double(painted - start) / 1e6 : -1;
}

// An X server of its own for the breakdown, ended with it.
class VirtualScreen
{
public:
    VirtualScreen()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        for (int number = 160; number < 200 && m_display.isEmpty(); ++number) {
            // A lock file marks the number as taken by another X server, so the next number is
            // tried.
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_server.start(xvfb, {QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24")});
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            m_server.waitForStarted(10000);
            // The socket appears once the server can be reached; clients started earlier would
            // fail to connect. The wait sleeps in steps of 20 ms for up to 10 s, and ends early
            // when the server exits, for instance because another one took the number first.
            for (int waited = 0; waited < 10000 && m_server.state() == QProcess::Running; waited += 20) {
                if (QFile::exists(socket)) {
                    m_display = QStringLiteral(":%1").arg(number);
                    break;
                }
                QThread::msleep(20);
            }
            // The same QProcess serves the next number, and it cannot be started again while its
            // old process runs.
            if (m_display.isEmpty()) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
    }
    ~VirtualScreen()
    {
        // Asked to terminate, the server can remove its lock file and socket, which a kill would
        // leave behind; the kill is only for one that does not end within 5 s.
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    // Empty where no server could be started.
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// The steps of a start, as startmarks names them; printed in the order of
// their times, since the first search's picture is decoded while the
// toolkit starts.
constexpr std::array steps{"constructed", "mapped", "painted", "clicked", "listed", "first-rows", "decoded", "shown"};
// Matched to `steps` by index, so both arrays must keep the same length and order.
constexpr std::array stepTitles{"until the application object is made",
                                "until the window is mapped (exposed)",
                                "until the window is painted",
                                "until the search is clicked",
                                "until the list is filled",
                                "until libjpeg gives the first rows",
                                "until the decode ends",
                                "until the picture is painted"};

// This process's environment, with the display the breakdown runs on.
QProcessEnvironment onDisplay(const QString &display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // Set outright, since a platform inherited from the caller, such as offscreen, would make the
    // child ignore the display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// From just before the process starts: the time of each step in ms, empty
// where the run failed.
std::map<QString, double> startMarks(const QString &folder, const QString &display)
{
    QProcess child;
    child.setProcessEnvironment(onDisplay(display));
    // The program searches the directory it is started in, so this decides which picture it lists
    // and shows.
    child.setWorkingDirectory(folder);
    const qint64 start = monotonicNs();
    child.start(QStringLiteral(WENDORA_STARTMARKS), {});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return {};
    std::map<QString, double> marks;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        // The text after the last newline is an empty piece of one word and is skipped here.
        if (words.size() == 2)
            marks[QString::fromLatin1(words[0])] = double(words[1].toLongLong() - start) / 1e6;
    }
    return marks;
}

// One file alone in a folder of its own, as the program lists it.
bool alone(const QByteArray &file, const QString &folder)
{
    const QString target = folder + QStringLiteral("/picture.jpg");
    // A hard link costs no copying but works only within one file system; elsewhere the file is
    // copied. The name ends in .jpg because the program's search lists only such files.
    return ::link(file.constData(), QFile::encodeName(target).constData()) == 0
        || QFile::copy(QFile::decodeName(file), target);
}

bool benchStartBreakdown(const Sample &sample, const QString &display)
{
    QTemporaryDir folder;
    if (!folder.isValid() || !alone(sample.name, folder.path()))
        return false;
    std::map<QString, std::vector<double>> marks;
    std::vector<double> minimal;
    for (int run = -1; run < runs; ++run) { // run -1 warms the caches up
        bool ok = true;
        const auto ours = [&] {
            const std::map<QString, double> got = startMarks(folder.path(), display);
            // A start that reported fewer steps counts as failed, so the medians below have a
            // value from every counted run.
            ok = got.size() == steps.size() && ok;
            if (run >= 0)
                for (const auto &[step, ms] : got)
                    marks[step].push_back(ms);
        };
        const auto yardstick = [&] {
            const double ms = millisecondsToFirstPaint(QStringLiteral(MINIMAL_FIRSTPAINT), {}, onDisplay(display));
            // A failed run's -1 may still be stored, but the check after this turn returns before
            // any median is taken.
            ok = ms > 0 && ok;
            if (run >= 0)
                minimal.push_back(ms);
        };
        inTurns(run, ours, yardstick);
        if (!ok) {
            std::printf("  a start failed\n");
            return false;
        }
    }
    const double whole = median(marks["shown"]);
    std::printf("  %s, %d runs, medians, from exec: to the picture on screen %.1f ms\n", sample.title, runs, whole);
    std::vector<std::pair<double, const char *>> inOrder;
    for (std::size_t i = 0; i < steps.size(); ++i)
        inOrder.emplace_back(median(marks[QString::fromLatin1(steps[i])]), stepTitles[i]);
    // Steps with equal medians keep their order in `steps`.
    std::stable_sort(inOrder.begin(), inOrder.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    double before = 0;
    for (const auto &[at, title] : inOrder) {
        // A step is the gap between neighbouring medians, not a median of gaps. With medians of
        // 40, 55 and 100 ms and the picture shown at 100, the second line reads at 55, step 15, 15
        // %.
        std::printf("    %-44s at %6.1f ms  step %6.1f ms  %4.1f %%\n", title, at, at - before,
                    100 * (at - before) / whole);
        before = at;
    }
    std::printf("    minimal Qt window of one plain widget, to its first paint on the same server: %.1f ms;"
                " the program's window painted at %.2f times that\n",
                median(minimal), median(marks["painted"]) / median(minimal));

    // The least a load could cost: the same file in this warm process.
    const Placement box{QSize(800, 600), true, true};
    LoadHooks split;
    // Only the second variant gets these hooks; the first loads with the defaults.
    split.bands = QThread::idealThreadCount();
    std::vector<double> one, bands;
    for (int run = -1; run < runs; ++run) {
        const auto oneThread = [&] {
            const double ms = millisecondsOf([&] { Picture::load(sample.name, box); });
            if (run >= 0)
                one.push_back(ms);
        };
        const auto inBands = [&] {
            const double ms = millisecondsOf([&] { Picture::load(sample.name, box, split); });
            if (run >= 0)
                bands.push_back(ms);
        };
        inTurns(run, oneThread, inBands);
    }
    // The decode may begin before the list is filled, so this can come out shorter than a whole
    // load.
    const double fresh = median(marks["shown"]) - median(marks["listed"]);
    std::printf("    in a warm process, the load alone: one thread %.1f ms, split over %d %.1f ms;"
                " from the list filled to the picture on screen here %.1f ms\n",
                median(one), split.bands, median(bands), fresh);
    return true;
}

} // namespace

int runStartBreakdown()
{
    const std::vector<Sample> *samples = benchmarkSamples();
    if (!samples)
        return 1;
    VirtualScreen screen;
    if (screen.display().isEmpty()) {
        // A machine without Xvfb is no failure, hence the 0.
        std::printf("Start breakdown: no Xvfb, left out\n");
        return 0;
    }
    std::printf("Where a start goes, on Xvfb: the program (its benchmark build clicks the search once its window is"
                " painted) from exec to the first picture on screen, alone in its folder\n");
    bool ok = true;
    for (const Sample &sample : *samples) {
        // The benchmark call stands before `&& ok`, so a later sample is still measured after an
        // earlier one failed.
        if (sample.width == 6000 && !QByteArray(sample.title).contains("restart"))
            ok = benchStartBreakdown(sample, screen.display()) && ok;
        // Leaving after the progressive sample keeps out the 4:4:4 and CMYK ones, which relies on
        // the order `benchmarkSamples` promises.
        if (QByteArray(sample.title).contains("progressive"))
            break;
    }
    return ok ? 0 : 1;
}

int runStartupBenchmark()
{
    struct Run
    {
        QString program;
        QStringList arguments;
        std::vector<double> ms;
    };
    // The medians below pick these entries by index, so a new variant belongs at the end.
    Run all[] = {{QStringLiteral(WENDORA_FIRSTPAINT), {}, {}},
                 {QStringLiteral(UNRESTRICTED_FIRSTPAINT), {}, {}},
                 {QStringLiteral(MINIMAL_FIRSTPAINT), {}, {}},
                 {QStringLiteral(MINIMAL_FIRSTPAINT), {QStringLiteral("label")}, {}}};
    constexpr int kinds = int(std::size(all));
    for (int run = -1; run < runs; ++run) { // run -1 warms the caches up
        // Each run starts with another one of them.
        for (int k = 0; k < kinds; ++k) {
            // With four kinds, run -1 visits 0, 1, 2, 3 and run 0 visits 1, 2, 3, 0. Adding 1
            // keeps the index from going negative in the warm-up run.
            Run &r = all[(run + 1 + k) % kinds];
            const double ms = millisecondsToFirstPaint(r.program, r.arguments);
            // One failure ends the whole benchmark, as a -1 among the times would distort a
            // median.
            if (ms < 0) {
                std::printf("Start-up: a child run failed\n");
                return 1;
            }
            if (run >= 0)
                r.ms.push_back(ms);
        }
    }
    const double o = median(all[0].ms), u = median(all[1].ms), m = median(all[2].ms), l = median(all[3].ms);
    std::printf("Start-up to the first paint (%s, medians of %d runs in turns)\n"
                "  program %.1f ms | minimal Qt window, one plain widget %.1f ms | ratio %.2f (goal <= 1.30)\n"
                "  minimal Qt window with one line of text (Qt reads the fonts) %.1f ms | ratio %.2f\n"
                "  the program without its restriction %.1f ms | ratio %.3f (goal <= 1.03)\n",
                qgetenv("QT_QPA_PLATFORM").constData(), runs, o, m, o / m, l, o / l, u, o / u);
    return 0;
}
