#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// What tells one version of a file from another. The same stamp before and
// after a read shows that the read saw one unchanged file, as far as the file
// system's times can tell (see DecodeAhead::Result::sameFile).
struct FileStamp
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modified = 0; // nanoseconds since the epoch
    std::int64_t changed = 0;

    // An invalid stamp (size -1) when fstat fails.
    static FileStamp of(int fd);
    bool valid() const { return size >= 0; }
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

// Decodes one picture file on a worker thread before its step, so that the
// step only has to check that the file is still the same. One decode at a
// time; its result goes only to the load that asks for that name.
//
// Every member function runs on the GUI thread. The worker touches only the
// job it runs and hands the result over under the mutex.
class DecodeAhead
{
public:
    struct Result
    {
        QImage picture;
        // The copy the view draws, and where in the box.
        QImage drawn;
        QRect target;
        FileStamp stamp;
        // The file's bytes, kept when its times are too recent to prove anything.
        std::optional<QByteArray> bytes;

        // Whether the open file is the one that was decoded.
        bool sameFile(int fd) const;
    };
    // Makes the drawn copy and its target from the picture; runs on the worker.
    using Draw = std::function<void(Result &)>;

    enum class State { Idle, Queued, Running, Ready, Failed };

    DecodeAhead() = default;
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;

    // Decodes the named file of the current directory, unless that name is
    // decoding or decoded already; drops whatever else was decoded ahead.
    void start(const QByteArray &name, Draw draw);
    // Stops a running decode without waiting for it, and forgets the result.
    void drop();
    // For a load of name: its result, after waiting if that decode still
    // runs; nothing when it failed. Drops a decode of any other name.
    std::optional<Result> claim(const QByteArray &name);

    // What the tests and the benchmark watch.
    State state() const;
    QByteArray name() const;
    qint64 readyKey() const; // the cacheKey() of a ready picture, else 0
    int stopped() const; // decodes ended early by drop() or a load elsewhere

private:
    struct Job;
    enum class Outcome { Done, Failed, Stopped };

    void work();
    static Outcome decode(const Job &job, Result &result);
    void dropLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // a job to do, or the end
    std::condition_variable m_done; // a job ended
    std::shared_ptr<Job> m_job; // the one a load may claim
    std::shared_ptr<Job> m_queued; // waiting for the worker
    int m_stopped = 0;
    bool m_quit = false;
    std::thread m_worker; // started with the first job
};
