// SPDX-License-Identifier: MIT
// Decoding ahead on worker threads: the jobs, their workers, and the content check at the step.
#include "platform/decodeahead.h"

#include "platform/memorybudget.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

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
#include <vector>

namespace {

std::atomic<int> runningWorkers = 0;

std::int64_t nanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A decode ahead plans with half of what a load may: the picture it holds
// and one more load of its size then still fit beside the picture shown.
std::uint64_t availableAhead()
{
    return MemoryBudget::available() / 2;
}

class Sha256
{
public:
    Sha256()
    {
        // A worker may still hash while the process exits: OpenSSL must not
        // tear itself down under it.
        static const bool initialized = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        if (!initialized || !m_context || !EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr))
            throw std::bad_alloc();
    }
    void add(const void *data, std::size_t size)
    {
        if (!EVP_DigestUpdate(m_context.get(), data, size))
            throw std::bad_alloc();
    }
    std::array<unsigned char, 32> result()
    {
        std::array<unsigned char, 32> digest{};
        if (!EVP_DigestFinal_ex(m_context.get(), digest.data(), nullptr))
            throw std::bad_alloc();
        return digest;
    }

private:
    struct Free
    {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_context{EVP_MD_CTX_new()};
};

constexpr std::int64_t piece = std::int64_t(4) << 20;

// The digest of a content handed over in parts of any size.
class ContentHash
{
public:
    void add(const uchar *data, std::size_t size)
    {
        while (size > 0) {
            const std::size_t take = std::min(size, std::size_t(piece - m_filled));
            m_hash.add(data, take);
            m_filled += std::int64_t(take);
            data += take;
            size -= take;
            if (m_filled == piece) {
                m_digest.push_back(m_hash.result());
                m_hash = Sha256();
                m_filled = 0;
            }
        }
    }
    Digest result()
    {
        if (m_filled > 0 || m_digest.empty())
            m_digest.push_back(m_hash.result());
        return std::move(m_digest);
    }

private:
    Sha256 m_hash;
    std::int64_t m_filled = 0;
    Digest m_digest;
};

// The digest of what a file of `size` bytes holds now, read without moving
// its offset: every second piece on a helper thread. Nothing when it cannot
// be read or is longer.
std::optional<Digest> digestOf(int fd, std::int64_t size)
{
    const std::size_t count = std::size_t(std::max<std::int64_t>(1, (size + piece - 1) / piece));
    Digest digest(count);
    std::atomic<bool> failed = false;
    const auto hashPieces = [&](std::size_t first, std::size_t step) {
        try {
            std::vector<char> chunk(256 * 1024);
            for (std::size_t i = first; i < count && !failed; i += step) {
                Sha256 hash;
                std::int64_t at = std::int64_t(i) * piece;
                const std::int64_t end = std::min(size, at + piece);
                while (at < end) {
                    const ssize_t got = ::pread(fd, chunk.data(), std::size_t(std::min<std::int64_t>(std::int64_t(chunk.size()), end - at)), at);
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0) {
                        failed = true;
                        return;
                    }
                    hash.add(chunk.data(), std::size_t(got));
                    at += got;
                }
                digest[i] = hash.result();
            }
        } catch (const std::exception &) {
            failed = true;
        }
    };
    std::thread helper;
    if (count > 1) {
        try {
            helper = std::thread(hashPieces, 1, 2);
        } catch (const std::system_error &) {
        }
    }
    hashPieces(0, helper.joinable() ? 2 : 1);
    if (helper.joinable())
        helper.join();
    char more;
    if (failed || ::pread(fd, &more, 1, size) != 0)
        return std::nullopt;
    return digest;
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

bool DecodeAhead::Result::sameContent(int fd) const
{
    if (!stamp.valid() || FileStamp::of(fd) != stamp)
        return false;
    try {
        return digestOf(fd, stamp.size) == digest;
    } catch (const std::exception &) {
        return false;
    }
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

std::optional<Picture> DecodeAhead::awaitEnd(Job &job, const std::atomic<bool> &stop)
{
    std::unique_lock lock(job.mutex);
    // The load's own stop reaches this decode too: no one else wants it.
    while (!job.ended.wait_for(lock, std::chrono::milliseconds(20),
                               [&] { return job.state == State::Ready || job.state == State::Failed; })) {
        if (stop)
            job.stop = true;
    }
    if (!job.result)
        return std::nullopt;
    return std::move(job.result->picture);
}

Picture DecodeAhead::Claim::load(const QByteArray &name, const Folder &folder, const Placement &placement,
                                 const std::atomic<bool> &stop) const
{
    LoadHooks hooks;
    hooks.directory = folder ? folder->fd() : AT_FDCWD;
    hooks.stop = &stop;
    if (m_job && m_running) {
        if (std::optional<Picture> picture = awaitEnd(*m_job, stop))
            return std::move(*picture);
        // Failed or stopped: the load meets the file as it is, with its own budget and messages.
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
