// SPDX-License-Identifier: MIT
// How many workers may wait on one file system at once, and the work that waits for one of them, or for a thread at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// A file system, as its device number (st_dev); the files of one medium
// share it.
using Medium = std::uint64_t;

namespace Workers {

// Where the file system is not known; counted as one of its own.
constexpr Medium unknownMedium = ~Medium(0);

// At most this many workers wait on one medium at once: a medium that
// stopped answering keeps each of them, and each keeps its stack.
constexpr int perMedium = 4;

// How many workers are counted against medium now; any thread.
int countedOn(Medium medium);

// Counts against a medium for as long as it lives, also past the bound
// (a folder the user opened in the chooser is looked at, bound or not).
// Released from any thread; then the work waiting is tried again.
class Hold
{
public:
    explicit Hold(Medium medium);
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    Medium medium() const { return m_medium; }

private:
    friend std::unique_ptr<Hold> tryHold(Medium);
    friend bool tryStart(Medium, std::function<void()>);
    struct Counted {};
    Hold(Medium medium, Counted) : m_medium(medium) {}

    Medium m_medium;
    bool m_wakes = true;
};

// A hold on medium, or nothing where it has perMedium already.
std::unique_ptr<Hold> tryHold(Medium medium);

// On the GUI thread: starts work on a worker counted against medium until
// the work returns, abandoned or not. False where the medium has its bound
// or no thread can be had; nothing is started then.
bool tryStart(Medium medium, std::function<void()> work);

// Work that waits for a worker: on the GUI thread, retry() is called again
// whenever a counted worker has ended, and every retryMs meanwhile (a thread
// may be had again once any thread of the process has ended), until it
// returns true or this is destroyed.
class Waiter
{
public:
    static constexpr int retryMs = 100;

    explicit Waiter(std::function<bool()> retry);
    ~Waiter();
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

private:
    std::uint64_t m_id;
};

} // namespace Workers
