// SPDX-License-Identifier: MIT
#include "base/workers.h"

#include "base/task.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace Workers {

namespace {

struct Counts
{
    std::mutex mutex;
    std::map<Medium, int> counted;
};

// Never destroyed: a worker may end while the program ends.
Counts &counts()
{
    static Counts *shared = new Counts;
    return *shared;
}

// The work waiting for a worker, in the order it came; the GUI thread only.
struct Waiting
{
    QObject *context = nullptr;
    QTimer *timer = nullptr;
    std::map<std::uint64_t, std::function<bool()>> retries;
    std::uint64_t next = 0;
};

Waiting &waiting()
{
    static Waiting *state = new Waiting;
    return *state;
}

// Set once, on the GUI thread, before any hold can wake it; never
// destroyed, as a worker may end while the program ends. A mailbox, so that
// ThreadSanitizer sees the post ordered before its call.
std::atomic<std::shared_ptr<Mailbox> *> &wakeMailbox()
{
    static std::atomic<std::shared_ptr<Mailbox> *> mailbox = nullptr;
    return mailbox;
}

// Whether any work waits: a worker that ends posts nothing otherwise, as
// when it ends after the program's run loop.
std::atomic<bool> &anyoneWaits()
{
    static std::atomic<bool> waits = false;
    return waits;
}

void wake()
{
    Waiting &w = waiting();
    std::vector<std::uint64_t> ids;
    for (const auto &entry : w.retries)
        ids.push_back(entry.first);
    for (const std::uint64_t id : ids) {
        const auto found = w.retries.find(id);
        if (found == w.retries.end())
            continue;
        // A copy: the retry may end what owns the waiter.
        std::function<bool()> retry = found->second;
        if (retry())
            w.retries.erase(id);
    }
    if (w.retries.empty()) {
        w.timer->stop();
        anyoneWaits() = false;
    }
}

void release(Medium medium, bool wakes)
{
    {
        Counts &c = counts();
        const std::lock_guard lock(c.mutex);
        if (--c.counted[medium] == 0)
            c.counted.erase(medium);
    }
    if (std::shared_ptr<Mailbox> *mailbox = wakeMailbox().load(); mailbox && wakes && anyoneWaits())
        (*mailbox)->post(&wake);
}

} // namespace

int countedOn(Medium medium)
{
    Counts &c = counts();
    const std::lock_guard lock(c.mutex);
    const auto found = c.counted.find(medium);
    return found == c.counted.end() ? 0 : found->second;
}

Hold::Hold(Medium medium) : m_medium(medium)
{
    Counts &c = counts();
    const std::lock_guard lock(c.mutex);
    ++c.counted[medium];
}

Hold::~Hold()
{
    release(m_medium, m_wakes);
}

std::unique_ptr<Hold> tryHold(Medium medium)
{
    Counts &c = counts();
    const std::lock_guard lock(c.mutex);
    int &counted = c.counted[medium];
    if (counted >= perMedium)
        return nullptr;
    ++counted;
    return std::unique_ptr<Hold>(new Hold(medium, Hold::Counted{}));
}

bool tryStart(Medium medium, std::function<void()> work)
{
    std::unique_ptr<Hold> hold = tryHold(medium);
    if (!hold)
        return false;
    std::shared_ptr<Hold> held(std::move(hold));
    try {
        // The hold goes with the work's thread: it counts until the work has
        // returned and let go of what it was given (a folder held open).
        startWorker([held, work = std::move(work)]() mutable {
            work();
            work = nullptr;
        });
        return true;
    } catch (const std::system_error &) {
        // Nothing ended: waking would only try the same again at once.
        held->m_wakes = false;
        return false;
    }
}

Waiter::Waiter(std::function<bool()> retry)
{
    Waiting &w = waiting();
    if (!w.context) {
        w.context = new QObject;
        w.timer = new QTimer(w.context);
        w.timer->setInterval(retryMs);
        QObject::connect(w.timer, &QTimer::timeout, w.context, &wake);
        wakeMailbox() = new std::shared_ptr<Mailbox>(std::make_shared<Mailbox>(w.context));
    }
    m_id = w.next++;
    w.retries.emplace(m_id, std::move(retry));
    anyoneWaits() = true;
    if (!w.timer->isActive())
        w.timer->start();
}

Waiter::~Waiter()
{
    Waiting &w = waiting();
    w.retries.erase(m_id);
    if (w.retries.empty() && w.timer) {
        w.timer->stop();
        anyoneWaits() = false;
    }
}

} // namespace Workers
