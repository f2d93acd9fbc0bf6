// SPDX-License-Identifier: MIT
// Decoding the pictures of the next steps on worker threads, and proving at the step that the file still holds what was decoded.
#pragma once

#include "files/directoryhandle.h"
#include "files/filecontent.h"
#include "jpeg/picture.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Decodes picture files before their steps, drawn for the view's placement,
// so that a step only has to prove that the file still holds what was
// decoded. The files of one start() are decoded one after the other, in
// their order, on a worker thread of their own, which touches only their
// jobs; a decode that is no longer wanted is told to stop and left behind,
// never waited for. Every member function runs on the GUI thread.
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

    // Held while a load the user waits for reads and decodes its file. A
    // decode ahead stopped meanwhile gives back its memory (tens of MB of
    // libjpeg's coefficients for a progressive photo) only once none runs,
    // or after a tenth of a second: the kernel's unmapping of it would slow
    // the load on the other core.
    class ForegroundLoad
    {
    public:
        ForegroundLoad();
        ~ForegroundLoad();
        ForegroundLoad(const ForegroundLoad &) = delete;
        ForegroundLoad &operator=(const ForegroundLoad &) = delete;
    };

private:
    struct Job;

public:
    // A load's hold on the decode of its file: taken on the GUI thread,
    // used on the load's worker.
    class Handover
    {
    public:
        // The picture of the named file of folder for the placement: the
        // decode's, where it still ran when claimed and the file is still the
        // one it read with the same stamp (its later reads are as fresh as a
        // load's), or where the open file provably holds what it decoded;
        // otherwise the file as it is now. Throws like Picture::load().
        Picture load(const QByteArray &name, const Folder &folder, const Placement &placement,
                     const std::atomic<bool> &stop) const;

    private:
        friend class DecodeAhead;
        std::shared_ptr<Job> m_job;
        bool m_running = false;
    };

    // Workers running at once, those left behind included. Past this, a
    // read that never returns holds every one of them: nothing more is
    // decoded ahead until one of them ends, and each step loads its file.
    static constexpr int maxWorkers = 4;

    DecodeAhead();
    // Stops a running decode without waiting for it.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead &) = delete;
    DecodeAhead &operator=(const DecodeAhead &) = delete;

    // Decodes the named files of folder, in this order, except those
    // decoding or decoded already for the same placement; stops whatever
    // else was decoded ahead. Only a regular file is opened, a link followed.
    void start(const QList<QByteArray> &names, const Folder &folder, const Placement &placement);
    // Stops a running decode without waiting for it, and forgets the result.
    void drop();
    // The same for every decode but that of name in folder: a new list of
    // that folder starts with it.
    void dropAllBut(const QByteArray &name, const Folder &folder);

    // Before the window is made, while the toolkit starts: folder is listed
    // with mask on a worker, and the first name found is decoded as a load
    // the user waits for would decode it. The first view made after it takes
    // it over (takePrepared()); a load of that name in that folder then
    // hands it over like any decode ahead.
    static void prepare(const Folder &folder, const QString &mask, const Placement &placement);
    // Around the making of the application object, where prepare() came
    // before it: the prepared decode plans and draws its copy with the
    // toolkit's painter, which cannot be used while the object is made.
    // Before, the first plan is waited for, at most `bound`: a file that
    // answers that fast is decoded while the toolkit starts; a slower one
    // is planned once it has started.
    static void toolkitStarting(std::chrono::milliseconds bound);
    static void toolkitStarted();
    // Takes over what prepare() started, once; its folder, or none.
    Folder takePrepared();
    // For a load of name: the decode of that file, unless it has not yet
    // started. A decode of any other name is stopped, unless it is one of
    // `keep`, the names decoded ahead after this load anyway.
    Handover handOver(const QByteArray &name, const Folder &folder, const Placement &placement,
                const QList<QByteArray> &keep);

    // What the tests and the benchmark watch: of the first file the last
    // start() asked for, or of the named one.
    State state() const;
    State state(const QByteArray &name) const;
    QByteArray name() const;
    qint64 readyPictureKey() const; // the cacheKey() of a ready picture's drawn copy, else 0
    qint64 readyPictureKey(const QByteArray &name) const;
    int stopped() const; // decodes ended early by a stop
    static int workers(); // running now, in this process

private:
    enum class Outcome { Done, Failed, Stopped };

    // What prepare() started, until a view takes it over; GUI thread only.
    static std::shared_ptr<Job> &prepared();
    static void runWorker(const std::shared_ptr<Job> &job);
    static Outcome decode(const Job &job, Result &result);
    // Waits on the load's worker until the job has ended; its result, if any.
    static std::optional<Result> awaitEnd(Job &job, const std::atomic<bool> &stop);

    std::shared_ptr<Job> find(const QByteArray &name, const Folder &folder, const Placement &placement) const;
    std::shared_ptr<Job> named(const QByteArray &name) const;

    std::vector<std::shared_ptr<Job>> m_jobs; // those a load may claim
    QByteArray m_firstAsked; // the first name the last start() asked for
    std::shared_ptr<std::atomic<int>> m_stopped;
};
