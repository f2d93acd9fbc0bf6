// SPDX-License-Identifier: MIT
// Decoding the picture of the next step on worker threads, and proving at the step that the file still holds what was decoded.
#pragma once

#include "platform/filecontent.h"
#include "platform/picture.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Decodes one picture file before its step, drawn for the view's placement,
// so that the step only has to prove that the file still holds what was
// decoded. Each decode runs on a worker thread of its own, which touches
// only its job; a decode that is no longer wanted is told to stop and left
// behind, never waited for. Every member function runs on the GUI thread.
class DecodeAhead
{
public:
    struct Result
    {
        Picture picture;
        FileStamp stamp;
        Digest digest;

        // Whether the open file holds exactly the content that was decoded:
        // the stamp first, as it tells a change quickly, then the content.
        bool sameContent(int fd) const;
    };

    enum class State { Idle, Queued, Running, Ready, Failed };

    // Workers running at once, those left behind included. Past this, a
    // read that never returns holds every one of them: nothing more is
    // decoded ahead until one of them ends, and each step loads its file.
    static constexpr int maxWorkers = 4;

    DecodeAhead();
    // Stops a running decode without waiting for it.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;

    // Decodes the named file of the current directory, unless that name is
    // decoding or decoded already for the same placement; stops whatever
    // else was decoded ahead.
    void start(const QByteArray &name, const Placement &placement);
    // Stops a running decode without waiting for it, and forgets the result.
    void drop();
    // For a load of name: its result, after waiting if that decode runs;
    // nothing when it failed or has not started. Stops a decode of any other
    // name without waiting for it.
    std::optional<Result> claim(const QByteArray &name);

    // What the tests and the benchmark watch.
    State state() const;
    QByteArray name() const;
    qint64 readyKey() const; // the cacheKey() of a ready picture's drawn copy, else 0
    int stopped() const; // decodes ended early by a stop
    static int workers(); // running now, in this process

private:
    struct Job;
    enum class Outcome { Done, Failed, Stopped };

    static void work(const std::shared_ptr<Job> &job);
    static Outcome decode(const Job &job, Result &result);

    std::shared_ptr<Job> m_job; // the one a load may claim
    std::shared_ptr<std::atomic<int>> m_stopped;
};
