// SPDX-License-Identifier: MIT
#include "bench/answerbench.h"

#include "awaited.h"
#include "jpegfixtures.h"
#include "slowfs.h"

#include "bench/inturns.h"
#include "bench/measure.h"
#include "bench/picturebench.h"
#include "browser/unit1.h"
#include "files/currentdir.h"
#include "files/directoryhandle.h"
#include "base/exception.h"
#include "loading/imageview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Measures how quickly the window reacts while a load is pending, and what reading ahead and
// handing a load to a worker cost or save. Three benchmarks run one after another; each sets up
// its own files or samples, prints its figures and returns whether it could run. The first times
// single events through Probe, which turns the event loop itself. The other two time whole loads
// and alternate them with a yardstick through inTurns, so that both sides meet similar conditions.
// The goals are only printed: a missed one does not change the result.
constexpr int runs = 15;

// Times from a request to the event that answers it: the paint of the
// picture box after update(), the button's click after a posted press and
// release, as an expose and a real click reach the window.
class Probe : public QObject
{
public:
    // One clock runs for the probe's whole life, so a request's time and its answer's time can be
    // subtracted directly.
    Probe(QWidget *box, ImageButton *button) : m_box(box)
    {
        // The filter sees the paint event before the box handles it, so the figure is the wait
        // until painting starts and excludes the painting itself.
        box->installEventFilter(this);
        connect(button, &ImageButton::clicked, this, [this] { clicked = m_clock.nsecsElapsed(); });
        m_clock.start();
    }
    double expose()
    {
        // -1 marks the request as unanswered. It must be reset before asking, or waitFor would
        // take the previous paint for the answer.
        painted = -1;
        const qint64 asked = m_clock.nsecsElapsed();
        m_box->update();
        return waitFor(painted, asked);
    }
    double click(ImageButton *button)
    {
        clicked = -1;
        const QPointF at(button->width() / 2.0, button->height() / 2.0);
        const qint64 asked = m_clock.nsecsElapsed();
        // The events are posted, not sent, so they queue behind whatever the loop is busy with,
        // and that delay is what is measured. The queue takes ownership of each event, hence the
        // plain new. A release reports the buttons still held afterwards, so none.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QCoreApplication::postEvent(button, new QMouseEvent(type, at, button->mapToGlobal(at), Qt::LeftButton, held, {}));
        }
        return waitFor(clicked, asked);
    }

    // Clock readings in nanoseconds of the latest answer, or -1 while one is awaited.
    qint64 painted = -1, clicked = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = m_clock.nsecsElapsed();
        // Returning false lets the box go on to paint itself.
        return false;
    }

private:
    // Turns the run loop until the answer came, then a while longer, so
    // that the requests are spread over the load.
    double waitFor(const qint64 &when, qint64 asked)
    {
        // WaitForMoreEvents sleeps until something arrives. Without this 10 ms tick a request that
        // is never answered would block for good, and the time limits below would not be checked.
        QTimer wake;
        wake.start(10);
        // The event filter and the click handler change the value behind this reference during
        // processEvents. After 10 s the wait gives up and the result is -1.
        while (when < 0 && m_clock.nsecsElapsed() - asked < 10'000'000'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Each request takes at least 25 ms, so the 80 requests of one sampling round spread over
        // 2 s or more.
        while (m_clock.nsecsElapsed() - asked < 25'000'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Asked at 5,000,000 ns and answered at 8,200,000 ns gives 3.2 ms.
        return when < 0 ? -1 : double(when - asked) / 1e6;
    }

    QWidget *m_box;
    QElapsedTimer m_clock;
};

void addPicture(const QString &path, QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    JpegFixtures::writeFile(QFile::encodeName(path), JpegFixtures::encode(image));
}

// The window with a folder on a slow medium: a click on the entry that
// takes a minute to read, then exposes and clicks on Stop while it loads.
bool benchWhilePending()
{
    QTemporaryDir source;
    addPicture(source.filePath(QStringLiteral("a.jpg")), {640, 480});
    // Noise hardly compresses, so the file gets large enough to keep the slow medium busy
    // throughout the sampling.
    const QByteArray slow = JpegFixtures::encode(JpegFixtures::noise(1200, 900), {.quality = 95});
    JpegFixtures::writeFile(QFile::encodeName(source.filePath(QStringLiteral("b.jpg"))), slow);
    SlowFolder folder(source.path(), {{QStringLiteral("b.jpg"), SlowFolder::Speed::slow(4096, 100ms)}});
    // A medium that cannot be set up counts as skipped, not failed.
    if (!folder.isUp()) {
        std::printf("  skipped: %s\n", qPrintable(folder.reason()));
        return true;
    }
    TForm1 form;
    form.show();
    try {
        awaited(CurrentDirectory::enter(folder.path()));
        form.Edit1->setText(QString());
        // The folder has to be shown completely before sampling starts, or the idle figures would
        // include its loading.
        awaited(form.Image6Click());
    } catch (const Exception &e) {
        std::printf("  the folder could not be shown: %s\n", e.what());
        return false;
    }
    Probe probe(form.Image1, form.Image3);
    const auto sample = [&](std::vector<double> &exposes, std::vector<double> &clicks) {
        for (int run = 0; run < 40; ++run) {
            exposes.push_back(probe.expose());
            clicks.push_back(probe.click(form.Image3));
        }
    };
    std::vector<double> idleExposes, idleClicks, exposes, clicks;
    // The idle round comes first and gives the baseline on the same window, with the same
    // requests.
    sample(idleExposes, idleClicks);
    form.ListBox1->setItemIndex(1);
    emit form.ListBox1->userClick();
    QElapsedTimer pending;
    pending.start();
    sample(exposes, clicks);
    // Read right after sampling. If the load has already ended, some samples met an idle window,
    // so the benchmark fails.
    const bool stillPending = !form.isIdle();
    const auto largest = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    // An unanswered request is stored as -1 and would vanish in a maximum, so it is looked for
    // separately.
    const bool answered = std::ranges::none_of(exposes, [](double ms) { return ms < 0; })
                          && std::ranges::none_of(clicks, [](double ms) { return ms < 0; });
    // The medium delivers ten 4096-byte blocks a second: 2,457,600 bytes are 600 blocks, about 60
    // s.
    std::printf("  b.jpg (%lld KB) takes about %lld s to read; %zu exposes and clicks over %lld ms while it loads%s\n",
                qint64(slow.size() / 1000), qint64(slow.size() / 4096 / 10), exposes.size(), pending.elapsed(),
                stillPending ? "" : " (the load ENDED before the last)");
    std::printf("    idle: largest expose %.2f ms, largest click %.2f ms\n", largest(idleExposes), largest(idleClicks));
    std::printf("    pending: largest expose %.2f ms (goal <= 16) | largest click %.2f ms (goal <= 16) | median %.2f and %.2f ms\n",
                largest(exposes), largest(clicks), median(exposes), median(clicks));
    // Ends the pending load before the folder goes.
    form.Image1->clear();
    folder.release();
    return answered && stillPending;
}

// A step onto the entry that is being read ahead from a slow medium, taken
// just after that read began, against a plain load of the same file there:
// the step must take the read ahead over, not read the file again.
bool benchStepOntoSlowRead()
{
    QTemporaryDir source;
    const QByteArray file = JpegFixtures::encode(JpegFixtures::noise(600, 450), {.quality = 95});
    JpegFixtures::writeFile(QFile::encodeName(source.filePath(QStringLiteral("c.jpg"))), file);
    SlowFolder medium(source.path(), {{QStringLiteral("c.jpg"), SlowFolder::Speed::slow(4096, 10ms)}});
    if (!medium.isUp()) {
        std::printf("  skipped: %s\n", qPrintable(medium.reason()));
        return true;
    }
    const Folder folder = std::make_shared<const DirectoryHandle>(DirectoryHandle::open(QFile::encodeName(medium.path())));
    ImageView view;
    view.resize(800, 600);
    view.setStretch(true);
    view.setProportional(true);
    bool ok = folder->isValid();
    std::vector<double> step, plain;
    constexpr int slowRuns = 5;
    for (int run = 0; run < slowRuns && ok; ++run) {
        const auto ours = [&] {
            // Starting the read ahead and waiting for it to run stay outside the timed part. The
            // loop must turn meanwhile, and the wait ends after 10 s at the latest.
            view.decodeAhead({"c.jpg"}, folder);
            QElapsedTimer started;
            started.start();
            while (view.ahead().state() != DecodeAhead::State::Running && started.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            // A failed load still adds a time, but clears ok, which ends the loop after this run
            // and fails the benchmark.
            step.push_back(millisecondsOf([&] {
                try {
                    awaited(view.load("c.jpg", folder));
                } catch (const Exception &) {
                    ok = false;
                }
            }));
        };
        const auto yardstick = [&] {
            // Drops what was read ahead, so that the plain load has nothing to take over.
            view.dropAhead();
            plain.push_back(millisecondsOf([&] {
                try {
                    awaited(view.load("c.jpg", folder));
                } catch (const Exception &) {
                    ok = false;
                }
            }));
        };
        inTurns(run, ours, yardstick);
    }
    const double st = median(step), pl = median(plain);
    std::printf("  %lld KB at 4 KiB per 10 ms, %d runs each: step onto its read ahead %.0f ms | plain load %.0f ms |"
                " ratio %.2f (goal <= 1.05)\n",
                qint64(file.size() / 1000), slowRuns, st, pl, st / pl);
    view.clear();
    medium.release();
    return ok;
}

// A 24 MP photo loaded through the view, its load on a worker, against
// Picture::load on this thread for the same box, split over as many bands as
// the view's load: only the hand-over differs.
bool benchHandOver()
{
    const std::vector<Sample> *samples = benchmarkSamples();
    if (!samples)
        return false;
    const Sample &photo = samples->front();
    ImageView view;
    view.resize(800, 600);
    view.setStretch(true);
    view.setProportional(true);
    // Taken after the size and both scaling flags are set, so that the direct load decodes for the
    // same box as the view.
    const Placement placement = view.placement();
    const Folder folder = currentFolder();
    LoadHooks split;
    split.bands = QThread::idealThreadCount();
    bool ok = true;
    std::vector<double> worker, direct;
    // In turns, runs 0 to 14 put the worker first eight times and the direct load seven times.
    for (int run = -1; run < runs; ++run) { // run -1 warms up
        const auto ours = [&] {
            const double ms = millisecondsOf([&] {
                try {
                    awaited(view.load(photo.name, folder));
                } catch (const Exception &) {
                    ok = false;
                }
            });
            if (run >= 0)
                worker.push_back(ms);
        };
        const auto yardstick = [&] {
            const double ms = millisecondsOf([&] {
                try {
                    // The picture is destroyed inside the timed block, so releasing it counts as
                    // well.
                    const Picture picture = Picture::load(photo.name, placement, split);
                } catch (const Exception &) {
                    ok = false;
                }
            });
            if (run >= 0)
                direct.push_back(ms);
        };
        inTurns(run, ours, yardstick);
    }
    const double w = median(worker), d = median(direct);
    std::printf("  %s: through a worker %.1f ms | on this thread %.1f ms | ratio %.3f (goal <= 1.02)\n", photo.title, w, d,
                w / d);
    return ok;
}

} // namespace

int runAnswerBenchmarks()
{
    std::printf("The window while a load from a slow medium is pending (FUSE, 4 KiB per 0.1 s)\n");
    bool ok = benchWhilePending();
    std::printf("A step onto an entry while it is read ahead from a slow medium (FUSE)\n");
    // The call stands before ok, so that an earlier failure does not short-circuit it away.
    ok = benchStepOntoSlowRead() && ok;
    std::printf("A load handed to a worker, against the same load on the calling thread, both split alike (%d runs in turns,"
                " medians)\n",
                runs);
    ok = benchHandOver() && ok;
    return ok ? 0 : 1;
}
