#include "platform/decodeahead.h"

#include "platform/memorybudget.h"
#include "platform/picture.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// File systems keep times in steps: FAT its modification times in 2 s steps,
// the others in clock ticks. A change within one step of the last one leaves
// the stamp as it was, so a file changed that recently proves nothing by it.
constexpr std::int64_t timeStep = 2'000'000'000;

std::int64_t nanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t now()
{
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return nanoseconds(time);
}

// A decode ahead plans with half of what a load may: the picture it holds
// and one more load of its size then still fit beside the picture shown.
std::uint64_t availableAhead()
{
    return MemoryBudget::available() / 2;
}

// Whether the file holds exactly these bytes; reads from the start without
// moving the file's offset, in a small buffer (fresh memory is costly).
bool holdsBytes(int fd, const QByteArray &bytes)
{
    char chunk[64 * 1024];
    qint64 done = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0 && done == bytes.size();
        if (got > bytes.size() - done || std::memcmp(chunk, bytes.constData() + done, std::size_t(got)) != 0)
            return false;
        done += got;
    }
}

} // namespace

FileStamp FileStamp::of(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return {};
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
            nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

bool DecodeAhead::Result::sameFile(int fd) const
{
    if (!stamp.valid() || FileStamp::of(fd) != stamp)
        return false;
    return !bytes || holdsBytes(fd, *bytes);
}

struct DecodeAhead::Job
{
    Job(const QByteArray &name, Draw draw)
        : name(name), directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), draw(std::move(draw))
    {
    }
    ~Job()
    {
        if (directory >= 0)
            ::close(directory);
    }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    const QByteArray name;
    // The current directory when the job was made: the worker's name
    // resolves where the load's will, even if it changes meanwhile.
    const int directory;
    const Draw draw;
    std::atomic<bool> stop = false;
    // Guarded by the mutex.
    State state = State::Queued;
    std::optional<Result> result;
};

DecodeAhead::~DecodeAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        dropLocked();
        m_quit = true;
    }
    m_wake.notify_one();
    if (m_worker.joinable())
        m_worker.join();
}

void DecodeAhead::start(const QByteArray &name, Draw draw)
{
    std::unique_lock lock(m_mutex);
    if (m_job && m_job->name == name)
        return;
    // Whatever this drops is released once the lock is given up.
    const std::shared_ptr<Job> dropped = m_job;
    dropLocked();
    auto job = std::make_shared<Job>(name, std::move(draw));
    if (job->directory < 0)
        return; // the load will fail or succeed on its own
    if (!m_worker.joinable()) {
        try {
            m_worker = std::thread([this] { work(); });
        } catch (const std::system_error &) {
            return; // no thread, no decoding ahead
        }
    }
    m_job = job;
    m_queued = std::move(job);
    lock.unlock();
    m_wake.notify_one();
}

void DecodeAhead::drop()
{
    std::shared_ptr<Job> dropped;
    {
        const std::lock_guard lock(m_mutex);
        dropped = m_job;
        dropLocked();
    }
    // A ready picture is released here, outside the lock.
}

void DecodeAhead::dropLocked()
{
    if (m_job)
        m_job->stop = true;
    m_job.reset();
    m_queued.reset();
}

std::optional<DecodeAhead::Result> DecodeAhead::claim(const QByteArray &name)
{
    std::unique_lock lock(m_mutex);
    if (!m_job)
        return std::nullopt;
    if (m_job->name != name) {
        const std::shared_ptr<Job> dropped = m_job;
        dropLocked();
        lock.unlock();
        return std::nullopt;
    }
    // The worker never waits for this thread, so this wait ends.
    m_done.wait(lock, [this] { return m_job->state == State::Ready || m_job->state == State::Failed; });
    const std::shared_ptr<Job> job = std::move(m_job);
    return std::move(job->result);
}

DecodeAhead::State DecodeAhead::state() const
{
    const std::lock_guard lock(m_mutex);
    return m_job ? m_job->state : State::Idle;
}

QByteArray DecodeAhead::name() const
{
    const std::lock_guard lock(m_mutex);
    return m_job ? m_job->name : QByteArray();
}

qint64 DecodeAhead::readyKey() const
{
    const std::lock_guard lock(m_mutex);
    return m_job && m_job->result ? m_job->result->picture.cacheKey() : 0;
}

int DecodeAhead::stopped() const
{
    const std::lock_guard lock(m_mutex);
    return m_stopped;
}

void DecodeAhead::work()
{
    // The worker, and the threads it starts, give way to the GUI thread.
    setpriority(PRIO_PROCESS, pid_t(gettid()), 10);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_queued; });
        if (m_quit)
            return;
        std::shared_ptr<Job> job = std::move(m_queued);
        job->state = State::Running;
        lock.unlock();
        {
            Result result;
            const Outcome outcome = decode(*job, result);
            const std::lock_guard done(m_mutex);
            if (outcome == Outcome::Done) {
                job->state = State::Ready;
                job->result = std::move(result);
            } else {
                job->state = State::Failed;
                if (outcome == Outcome::Stopped)
                    ++m_stopped;
            }
            m_done.notify_all();
        }
        // What nobody claims any more is released outside the lock.
        job.reset();
        lock.lock();
    }
}

// Runs on the worker: the job's fields it reads never change, and the
// result is its own until handed over.
DecodeAhead::Outcome DecodeAhead::decode(const Job &job, Result &result)
{
    std::int64_t readStart = 0;
    FileStamp before, after;
    LoadHooks hooks;
    hooks.directory = job.directory;
    hooks.opened = [&](int fd) -> std::optional<QImage> {
        readStart = now();
        before = FileStamp::of(fd);
        return std::nullopt;
    };
    hooks.read = [&](int fd, const uchar *data, std::size_t size) {
        after = FileStamp::of(fd);
        if (before.changed > readStart - timeStep)
            result.bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    };
    hooks.available = availableAhead;
    hooks.stop = &job.stop;
    try {
        result.picture = Picture::loadImage(job.name, hooks);
    } catch (const std::exception &) {
        // Forgotten: the step loads the file itself and meets the error there.
        return job.stop ? Outcome::Stopped : Outcome::Failed;
    }
    // Changed while it was read, or no longer wanted.
    if (!before.valid() || before != after || job.stop)
        return Outcome::Failed;
    result.stamp = before;
    job.draw(result);
    return Outcome::Done;
}
