// SPDX-License-Identifier: MIT
// Decoding ahead on worker threads: the jobs, their workers, and the content check at the step.
#include "loading/decodeahead.h"

#include "base/task.h"

#include "files/dirsearch.h"
#include "jpeg/memorybudget.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::atomic<int> runningWorkers = 0;

// The loads the user waits for that run now.
struct ForegroundLoads
{
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

// Never destroyed: a decode that a step stopped may still wait on it while
// the program ends.
ForegroundLoads &foregroundLoads()
{
    static ForegroundLoads *const loads = new ForegroundLoads;
    return *loads;
}

void awaitForegroundLoads()
{
    ForegroundLoads &loads = foregroundLoads();
    std::unique_lock lock(loads.mutex);
    loads.ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return loads.running == 0; });
}

// A decode ahead plans with half of what a load may: the picture it holds
// and one more load of its size then still fit beside the picture shown.
std::uint64_t availableAhead()
{
    return MemoryBudget::available() / 2;
}

// The toolkit's painter for a decode prepared before the application
// object: usable before that object is begun and once it is made, never
// while it is made (Qt's default font is half set up then).
struct Toolkit
{
    enum class State { Before, Starting, Started };

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex.
    State state = State::Started;
    bool painting = false;
    bool planned = true; // nothing prepared paints before the rows any more
};

// Never destroyed, like the loads above.
Toolkit &toolkit()
{
    static Toolkit *const state = new Toolkit;
    return *state;
}

// Runs draw, which takes the painter, when the toolkit allows it.
void drawWithToolkit(const std::function<void()> &draw)
{
    Toolkit &toolkit = ::toolkit();
    std::unique_lock lock(toolkit.mutex);
    toolkit.changed.wait(lock, [&] { return toolkit.state != Toolkit::State::Starting; });
    if (toolkit.state == Toolkit::State::Started) {
        lock.unlock();
        draw();
        return;
    }
    toolkit.painting = true;
    lock.unlock();
    const auto done = qScopeGuard([&] {
        const std::lock_guard relock(toolkit.mutex);
        toolkit.painting = false;
        toolkit.planned = true;
        toolkit.changed.notify_all();
    });
    draw();
}

// The prepared decode has drawn what it draws before its rows, or never will.
void plannedWithToolkit()
{
    Toolkit &toolkit = ::toolkit();
    const std::lock_guard lock(toolkit.mutex);
    toolkit.planned = true;
    toolkit.changed.notify_all();
}

} // namespace

DecodeAhead::ForegroundLoad::ForegroundLoad()
{
    const std::lock_guard lock(foregroundLoads().mutex);
    ++foregroundLoads().running;
}

DecodeAhead::ForegroundLoad::~ForegroundLoad()
{
    ForegroundLoads &loads = foregroundLoads();
    const std::lock_guard lock(loads.mutex);
    if (--loads.running == 0)
        loads.ended.notify_all();
}

bool DecodeAhead::Result::sameContent(int fd) const
{
    return ::sameContent(fd, stamp, digest);
}

struct DecodeAhead::Job
{
    Job(const QByteArray &name, const Folder &folder, const Placement &placement,
        std::shared_ptr<std::atomic<int>> stopped)
        // A copy of its own: the name's shared data would otherwise be let
        // go on the worker and the GUI thread at once.
        : name(name.constData(), name.size()), folder(folder), placement(placement), stopped(std::move(stopped))
    {
    }
    // The first entry that matches mask, prepared before the window: decoded
    // in bands, as a load the user waits for.
    Job(const QString &mask, const Folder &folder, const Placement &placement,
        std::shared_ptr<std::atomic<int>> stopped)
        : folder(folder), placement(placement), stopped(std::move(stopped)),
          // One core is left to the toolkit's start, which runs meanwhile.
          mask(mask.constData(), mask.size()), bands(std::max(QThread::idealThreadCount() - 1, 1))
    {
    }

    bool isNamed(const QByteArray &wanted)
    {
        const std::lock_guard lock(mutex);
        return name == wanted;
    }

    // Set before the job runs, or, for a job that lists its folder, by its
    // worker under the mutex before it runs.
    QByteArray name;
    const Folder folder;
    const Placement placement;
    const std::shared_ptr<std::atomic<int>> stopped;
    const QString mask;
    const int bands = 1; // a decode ahead: the user does not wait for it
    std::atomic<bool> stop = false;

    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by the mutex.
    State state = State::Queued;
    std::optional<Result> result;
};

std::shared_ptr<DecodeAhead::Job> &DecodeAhead::prepared()
{
    static std::shared_ptr<Job> job;
    return job;
}

DecodeAhead::DecodeAhead() : m_stopped(std::make_shared<std::atomic<int>>(0)) {}

DecodeAhead::~DecodeAhead()
{
    drop();
}

std::shared_ptr<DecodeAhead::Job> DecodeAhead::find(const QByteArray &name, const Folder &folder,
                                                   const Placement &placement) const
{
    for (const std::shared_ptr<Job> &job : m_jobs) {
        if (job->folder == folder && job->placement == placement && job->isNamed(name))
            return job;
    }
    return nullptr;
}

void DecodeAhead::start(const QList<QByteArray> &names, const Folder &folder, const Placement &placement)
{
    std::vector<std::shared_ptr<Job>> wanted, fresh;
    for (const QByteArray &name : names) {
        if (std::shared_ptr<Job> job = find(name, folder, placement)) {
            wanted.push_back(std::move(job));
        } else if (folder) {
            fresh.push_back(std::make_shared<Job>(name, folder, placement, m_stopped));
            wanted.push_back(fresh.back());
        }
    }
    for (const std::shared_ptr<Job> &job : m_jobs) {
        if (std::find(wanted.begin(), wanted.end(), job) == wanted.end())
            job->stop = true;
    }
    m_jobs.clear();
    m_firstAsked = names.value(0);
    bool started = false;
    if (!fresh.empty() && runningWorkers.fetch_add(1) < maxWorkers) {
        try {
            startWorker([fresh]() mutable {
                for (const std::shared_ptr<Job> &job : fresh)
                    runWorker(job);
                // The jobs hold their folder open: they go before the count
                // says that nothing is left of this worker.
                fresh.clear();
                --runningWorkers;
            });
            started = true;
        } catch (const std::exception &) {
            // the loads will fail or succeed on their own
        }
    }
    if (!fresh.empty() && !started)
        --runningWorkers;
    for (std::shared_ptr<Job> &job : wanted) {
        if (started || std::find(fresh.begin(), fresh.end(), job) == fresh.end())
            m_jobs.push_back(std::move(job));
    }
}

void DecodeAhead::dropAllBut(const QByteArray &name, const Folder &folder)
{
    std::vector<std::shared_ptr<Job>> kept;
    for (std::shared_ptr<Job> &job : m_jobs) {
        if (job->folder == folder && job->isNamed(name))
            kept.push_back(std::move(job));
        else
            job->stop = true;
    }
    m_jobs = std::move(kept);
    if (m_firstAsked != name)
        m_firstAsked.clear();
}

void DecodeAhead::toolkitStarting(std::chrono::milliseconds bound)
{
    Toolkit &toolkit = ::toolkit();
    std::unique_lock lock(toolkit.mutex);
    if (toolkit.state != Toolkit::State::Before)
        return;
    toolkit.changed.wait_for(lock, bound, [&] { return toolkit.planned; });
    // Its drawing is a few rows of numbers, no read.
    toolkit.changed.wait(lock, [&] { return !toolkit.painting; });
    toolkit.state = Toolkit::State::Starting;
}

void DecodeAhead::toolkitStarted()
{
    Toolkit &toolkit = ::toolkit();
    const std::lock_guard lock(toolkit.mutex);
    toolkit.state = Toolkit::State::Started;
    toolkit.changed.notify_all();
}

void DecodeAhead::prepare(const Folder &folder, const QString &mask, const Placement &placement)
{
    if (!folder || prepared())
        return;
    auto job = std::make_shared<Job>(mask, folder, placement, std::make_shared<std::atomic<int>>(0));
    if (runningWorkers.fetch_add(1) >= maxWorkers) {
        --runningWorkers;
        return;
    }
    const bool early = !QCoreApplication::instance();
    // Qt takes the first thread that asks for its thread data for the main
    // one: this one asks before the worker's painter does.
    QThread::currentThread();
    if (early) {
        const std::lock_guard lock(toolkit().mutex);
        toolkit().state = Toolkit::State::Before;
        toolkit().planned = false;
    }
    try {
        startWorker([job]() mutable {
            runWorker(job);
            plannedWithToolkit();
            job.reset();
            --runningWorkers;
        });
    } catch (const std::exception &) {
        --runningWorkers;
        if (early)
            plannedWithToolkit();
        return; // the first search loads its picture itself
    }
    prepared() = std::move(job);
}

Folder DecodeAhead::takePrepared()
{
    std::shared_ptr<Job> job = std::exchange(prepared(), nullptr);
    if (!job)
        return nullptr;
    m_jobs.push_back(job);
    return job->folder;
}

void DecodeAhead::drop()
{
    // A ready picture is released here, a running decode once it has stopped.
    for (const std::shared_ptr<Job> &job : std::exchange(m_jobs, {}))
        job->stop = true;
    m_firstAsked.clear();
}

DecodeAhead::Handover DecodeAhead::handOver(const QByteArray &name, const Folder &folder, const Placement &placement,
                                      const QList<QByteArray> &keep)
{
    Handover handover;
    const std::shared_ptr<Job> job = find(name, folder, placement);
    std::vector<std::shared_ptr<Job>> kept;
    for (std::shared_ptr<Job> &other : m_jobs) {
        if (other == job)
            continue;
        if (other->folder == folder && other->placement == placement && keep.contains(other->name))
            kept.push_back(std::move(other));
        else
            other->stop = true;
    }
    m_jobs = std::move(kept);
    if (!job)
        return handover;
    const std::lock_guard lock(job->mutex);
    if (job->state == State::Queued) {
        // Reading the file on the load's worker is no slower than waiting for this one to start.
        job->stop = true;
        return handover;
    }
    handover.m_job = job;
    handover.m_running = job->state == State::Running;
    return handover;
}

std::optional<DecodeAhead::Result> DecodeAhead::awaitEnd(Job &job, const std::atomic<bool> &stop)
{
    std::unique_lock lock(job.mutex);
    // The load's own stop reaches this decode too: no one else wants it.
    while (!job.ended.wait_for(lock, std::chrono::milliseconds(20),
                               [&] { return job.state == State::Ready || job.state == State::Failed; })) {
        if (stop)
            job.stop = true;
    }
    return std::exchange(job.result, std::nullopt);
}

Picture DecodeAhead::Handover::load(const QByteArray &name, const Folder &folder, const Placement &placement,
                                 const std::atomic<bool> &stop) const
{
    LoadHooks hooks;
    hooks.directory = folder ? folder->fd() : AT_FDCWD;
    hooks.stop = &stop;
    hooks.bands = QThread::idealThreadCount(); // the user waits for it
    if (m_job && m_running) {
        // Its reads may predate a change made before this step: the name
        // must still lead to the file they read, unchanged. Failed or
        // stopped: the load meets the file as it is, with its own budget and
        // messages.
        if (std::optional<Result> ended = awaitEnd(*m_job, stop);
            ended && FileStamp::of(hooks.directory, name.constData()) == ended->stamp)
            return std::move(ended->picture);
    } else if (m_job) {
        const std::lock_guard lock(m_job->mutex);
        if (m_job->result) {
            // The load opens the file, checks its extension and then asks here.
            hooks.insteadOfReading = [this](int fd) -> std::optional<Picture> {
                if (!m_job->result->sameContent(fd))
                    return std::nullopt;
                return std::move(m_job->result->picture);
            };
        }
    }
    const ForegroundLoad foreground;
    return Picture::load(name, placement, hooks);
}

std::shared_ptr<DecodeAhead::Job> DecodeAhead::named(const QByteArray &name) const
{
    for (const std::shared_ptr<Job> &job : m_jobs) {
        if (job->isNamed(name))
            return job;
    }
    return nullptr;
}

DecodeAhead::State DecodeAhead::state() const
{
    return state(m_firstAsked);
}

DecodeAhead::State DecodeAhead::state(const QByteArray &name) const
{
    const std::shared_ptr<Job> job = named(name);
    if (!job)
        return State::Idle;
    const std::lock_guard lock(job->mutex);
    return job->state;
}

QByteArray DecodeAhead::name() const
{
    return named(m_firstAsked) ? m_firstAsked : QByteArray();
}

qint64 DecodeAhead::readyPictureKey() const
{
    return readyPictureKey(m_firstAsked);
}

qint64 DecodeAhead::readyPictureKey(const QByteArray &name) const
{
    const std::shared_ptr<Job> job = named(name);
    if (!job)
        return 0;
    const std::lock_guard lock(job->mutex);
    return job->result ? job->result->picture.drawn().cacheKey() : 0;
}

int DecodeAhead::stopped() const
{
    return *m_stopped;
}

int DecodeAhead::workers()
{
    return runningWorkers;
}

void DecodeAhead::runWorker(const std::shared_ptr<Job> &job)
{
    if (!job->mask.isEmpty() && !job->stop) {
        // In the order the directory gives them, as a search lists them.
        QByteArray first = findEntries(job->mask, job->folder->fd()).value(0);
        const std::lock_guard lock(job->mutex);
        job->name = std::move(first);
    }
    bool wanted;
    {
        const std::lock_guard lock(job->mutex);
        wanted = !job->stop && !job->name.isEmpty();
        job->state = wanted ? State::Running : State::Failed;
        job->ended.notify_all();
    }
    if (wanted) {
        Result result;
        const Outcome outcome = decode(*job, result);
        if (outcome == Outcome::Stopped)
            ++*job->stopped;
        const std::lock_guard lock(job->mutex);
        if (outcome == Outcome::Done) {
            job->state = State::Ready;
            job->result = std::move(result);
        } else {
            job->state = State::Failed;
        }
        job->ended.notify_all();
    }
}

// Runs on the worker: a decode ahead with one decoder on one thread (the
// user does not wait for it), a prepared one in bands. The job's fields it
// reads no longer change, and the result is its own until handed over. Catches whatever the load throws.
DecodeAhead::Outcome DecodeAhead::decode(const Job &job, Result &result)
{
    try {
        FileStamp steady;
        std::optional<ContentHash> hash{std::in_place}; // anew for each read of the file
        // Opening is looked at first: a device or a FIFO named like a
        // picture is opened only when the user chooses it.
        struct stat info;
        if (::fstatat(job.folder->fd(), job.name.constData(), &info, 0) != 0 || !S_ISREG(info.st_mode))
            return Outcome::Failed;
        LoadHooks hooks;
        hooks.directory = job.folder->fd();
        hooks.read = [&](const uchar *data, std::size_t size) { hash->add(data, size); };
        hooks.readAgain = [&] { hash.emplace(); };
        hooks.ended = [&](const FileStamp &stamp) { steady = stamp; };
        const bool prepared = !job.mask.isEmpty();
        hooks.available = prepared ? MemoryBudget::available : availableAhead;
        hooks.bands = job.bands;
        hooks.stop = &job.stop;
        hooks.beforeStoppedFree = awaitForegroundLoads;
        if (prepared)
            hooks.drawing = drawWithToolkit;
        result.picture = Picture::load(job.name, job.placement, hooks);
        // Changed on every read, or no longer wanted: the step loads the file.
        if (!steady.valid() || job.stop)
            return job.stop ? Outcome::Stopped : Outcome::Failed;
        result.stamp = steady;
        result.digest = hash->result();
        return Outcome::Done;
    } catch (...) {
        // Forgotten: the step loads the file itself and meets the error there.
        return job.stop ? Outcome::Stopped : Outcome::Failed;
    }
}
