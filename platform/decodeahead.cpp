// SPDX-License-Identifier: MIT
// Decoding ahead on worker threads: the jobs, their workers, and the content check at the step.
#include "platform/decodeahead.h"

#include "platform/task.h"

#include "platform/memorybudget.h"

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

// A decode ahead plans with half of what a load may: the picture it holds
// and one more load of its size then still fit beside the picture shown.
std::uint64_t availableAhead()
{
    return MemoryBudget::available() / 2;
}

} // namespace

bool DecodeAhead::Result::sameContent(int fd) const
{
    return ::sameContent(fd, stamp, digest);
}

struct DecodeAhead::Job
{
    Job(const QByteArray &name, const Folder &folder, const Placement &placement,
        std::shared_ptr<std::atomic<int>> stopped)
        : name(name), folder(folder), placement(placement), stopped(std::move(stopped))
    {
    }

    const QByteArray name;
    const Folder folder;
    const Placement placement;
    const std::shared_ptr<std::atomic<int>> stopped;
    std::atomic<bool> stop = false;

    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by the mutex.
    State state = State::Queued;
    std::optional<Result> result;
};

DecodeAhead::DecodeAhead() : m_stopped(std::make_shared<std::atomic<int>>(0)) {}

DecodeAhead::~DecodeAhead()
{
    drop();
}

void DecodeAhead::start(const QByteArray &name, const Folder &folder, const Placement &placement)
{
    if (m_job && m_job->name == name && m_job->folder == folder && m_job->placement == placement)
        return;
    drop();
    if (!folder || runningWorkers.fetch_add(1) >= maxWorkers) {
        if (folder)
            --runningWorkers;
        return;
    }
    auto job = std::make_shared<Job>(name, folder, placement, m_stopped);
    try {
        startWorker([job] { work(job); });
    } catch (const std::exception &) {
        --runningWorkers;
        return; // the load will fail or succeed on its own
    }
    m_job = std::move(job);
}

void DecodeAhead::drop()
{
    // A ready picture is released here, a running decode once it has stopped.
    if (const std::shared_ptr<Job> job = std::move(m_job))
        job->stop = true;
}

DecodeAhead::Claim DecodeAhead::claim(const QByteArray &name, const Folder &folder, const Placement &placement,
                                      const QByteArray &keep)
{
    Claim claim;
    if (!m_job)
        return claim;
    const bool same = m_job->folder == folder;
    if (!same || m_job->name != name || m_job->placement != placement) {
        if (!same || m_job->name != keep || m_job->placement != placement)
            drop();
        return claim;
    }
    const std::shared_ptr<Job> job = std::move(m_job);
    const std::lock_guard lock(job->mutex);
    if (job->state == State::Queued) {
        // Reading the file on the load's worker is no slower than waiting for this one to start.
        job->stop = true;
        return claim;
    }
    claim.m_job = job;
    claim.m_running = job->state == State::Running;
    return claim;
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

Picture DecodeAhead::Claim::load(const QByteArray &name, const Folder &folder, const Placement &placement,
                                 const std::atomic<bool> &stop) const
{
    LoadHooks hooks;
    hooks.directory = folder ? folder->fd() : AT_FDCWD;
    hooks.stop = &stop;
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
            hooks.opened = [this](int fd) -> std::optional<Picture> {
                if (!m_job->result->sameContent(fd))
                    return std::nullopt;
                return std::move(m_job->result->picture);
            };
        }
    }
    return Picture::load(name, placement, hooks);
}

DecodeAhead::State DecodeAhead::state() const
{
    if (!m_job)
        return State::Idle;
    const std::lock_guard lock(m_job->mutex);
    return m_job->state;
}

QByteArray DecodeAhead::name() const
{
    return m_job ? m_job->name : QByteArray();
}

qint64 DecodeAhead::readyKey() const
{
    if (!m_job)
        return 0;
    const std::lock_guard lock(m_job->mutex);
    return m_job->result ? m_job->result->picture.drawn().cacheKey() : 0;
}

int DecodeAhead::stopped() const
{
    return *m_stopped;
}

int DecodeAhead::workers()
{
    return runningWorkers;
}

void DecodeAhead::work(const std::shared_ptr<Job> &job)
{
    bool wanted;
    {
        const std::lock_guard lock(job->mutex);
        wanted = !job->stop;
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
    --runningWorkers;
}

// Runs on the worker: the job's fields it reads never change, and the
// result is its own until handed over. Catches whatever the load throws.
DecodeAhead::Outcome DecodeAhead::decode(const Job &job, Result &result)
{
    try {
        FileStamp before, after;
        ContentHash hash;
        // Opening is looked at first: a device or a FIFO named like a
        // picture is opened only when the user chooses it.
        struct stat info;
        if (::fstatat(job.folder->fd(), job.name.constData(), &info, 0) != 0 || !S_ISREG(info.st_mode))
            return Outcome::Failed;
        LoadHooks hooks;
        hooks.directory = job.folder->fd();
        hooks.opened = [&](int fd) -> std::optional<Picture> {
            before = FileStamp::of(fd);
            return std::nullopt;
        };
        hooks.read = [&](const uchar *data, std::size_t size) { hash.add(data, size); };
        hooks.ended = [&](int fd) { after = FileStamp::of(fd); };
        hooks.available = availableAhead;
        hooks.stop = &job.stop;
        result.picture = Picture::load(job.name, job.placement, hooks);
        // Changed while it was read, or no longer wanted.
        if (!before.valid() || before != after || job.stop)
            return job.stop ? Outcome::Stopped : Outcome::Failed;
        result.stamp = before;
        result.digest = hash.result();
        return Outcome::Done;
    } catch (...) {
        // Forgotten: the step loads the file itself and meets the error there.
        return job.stop ? Outcome::Stopped : Outcome::Failed;
    }
}
