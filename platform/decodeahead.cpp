// SPDX-License-Identifier: MIT
// Decoding ahead on worker threads: the jobs, their workers, and the content check at the step.
#include "platform/decodeahead.h"

#include "platform/directoryhandle.h"
#include "platform/memorybudget.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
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
    Job(const QByteArray &name, const Placement &placement, std::shared_ptr<std::atomic<int>> stopped)
        : name(name), placement(placement), stopped(std::move(stopped))
    {
    }

    const QByteArray name;
    // The current directory when the job was made: the worker's name
    // resolves where the load's will, even if it changes meanwhile.
    const DirectoryHandle directory = DirectoryHandle::current();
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

void DecodeAhead::start(const QByteArray &name, const Placement &placement)
{
    if (m_job && m_job->name == name && m_job->placement == placement)
        return;
    drop();
    if (runningWorkers.fetch_add(1) >= maxWorkers) {
        --runningWorkers;
        return;
    }
    auto job = std::make_shared<Job>(name, placement, m_stopped);
    try {
        if (!job->directory.isValid())
            throw std::system_error(errno, std::generic_category());
        std::thread([job] { work(job); }).detach();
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

std::optional<DecodeAhead::Result> DecodeAhead::claim(const QByteArray &name)
{
    const std::shared_ptr<Job> job = std::move(m_job);
    if (!job)
        return std::nullopt;
    if (job->name != name) {
        job->stop = true;
        return std::nullopt;
    }
    std::unique_lock lock(job->mutex);
    if (job->state == State::Queued) {
        // Reading the file here is no slower than waiting for the worker to start.
        job->stop = true;
        return std::nullopt;
    }
    // The worker runs at the GUI thread's priority and never waits for it.
    job->ended.wait(lock, [&] { return job->state == State::Ready || job->state == State::Failed; });
    return std::move(job->result);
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
        LoadHooks hooks;
        hooks.directory = job.directory.fd();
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
