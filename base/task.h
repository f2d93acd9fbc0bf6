// SPDX-License-Identifier: MIT
// Steps that wait for a worker thread without holding the GUI thread: coroutines whose waits run on workers and go on on the GUI thread.
#pragma once

#include "base/workers.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <pthread.h>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

// Tests play a system that has no thread left to give while this is set.
inline std::atomic<bool> &noThreadForTests()
{
    static std::atomic<bool> refused = false;
    return refused;
}

namespace TaskDetail {
inline std::atomic<int> liveWorkers = 0;
} // namespace TaskDetail

// How many threads of startWorker() have not yet ended, counting until what
// their work held is destroyed too.
inline int liveWorkers()
{
    return TaskDetail::liveWorkers.load();
}

// Starts work on a detached thread of its own with a small stack: a worker
// reads and decodes with buffers on the heap, and under a limit on the
// address space every stack counts. Throws std::system_error where no thread
// can be had.
inline void startWorker(std::function<void()> work)
{
    if (noThreadForTests())
        throw std::system_error(EAGAIN, std::generic_category());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::size_t stack = std::size_t(8) << 20; // the sanitizers' frames are larger
#else
    constexpr std::size_t stack = std::size_t(2) << 20;
#endif
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        throw std::system_error(ENOMEM, std::generic_category());
    pthread_attr_setstacksize(&attributes, stack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto *owned = new std::function<void()>(std::move(work));
    ++TaskDetail::liveWorkers;
    pthread_t thread;
    const int error = pthread_create(
        &thread, &attributes,
        [](void *argument) -> void * {
            {
                const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()> *>(argument));
                (*run)();
            }
            --TaskDetail::liveWorkers;
            return nullptr;
        },
        owned);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        --TaskDetail::liveWorkers;
        delete owned;
        throw std::system_error(error, std::generic_category());
    }
}

// Resumes the coroutines of the tasks it started once a worker has ended.
// It lives on the GUI thread and outlives those tasks.
class TaskRunner
{
public:
    virtual void resume(std::coroutine_handle<> handle) = 0;
    virtual QObject *context() = 0;

protected:
    ~TaskRunner() = default;
};

// Lets a worker post to an object of the GUI thread that may be gone by then.
class Mailbox : public std::enable_shared_from_this<Mailbox>
{
public:
    explicit Mailbox(QObject *receiver) : m_receiver(receiver) {}

    // On the GUI thread: nothing posted runs from now on.
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_receiver = nullptr;
    }
    bool isClosed() const
    {
        const std::lock_guard lock(m_mutex);
        return !m_receiver;
    }
    // From any thread: runs on the receiver's thread unless closed before it runs.
    void post(std::function<void()> call)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_receiver)
            return;
#if defined(__SANITIZE_THREAD__)
        const std::lock_guard posting(orderForThreadSanitizer());
#endif
        QMetaObject::invokeMethod(
            m_receiver,
            [self = shared_from_this(), call = std::move(call)] {
#if defined(__SANITIZE_THREAD__)
                { const std::lock_guard taken(orderForThreadSanitizer()); }
#endif
                if (!self->isClosed())
                    call();
            },
            Qt::QueuedConnection);
    }

private:
#if defined(__SANITIZE_THREAD__)
    // Qt's event queue orders a post before its call with locks of its own,
    // which ThreadSanitizer cannot see; this one it sees. Taken around the
    // post and before the call reads anything the post made. Only there:
    // elsewhere it would cost every post a lock for nothing.
    static std::mutex &orderForThreadSanitizer()
    {
        static std::mutex mutex;
        return mutex;
    }
#endif

    mutable std::mutex m_mutex;
    QObject *m_receiver;
};

template <typename T = void>
class Task;

namespace TaskDetail {

struct PromiseBase
{
    std::coroutine_handle<> continuation;
    TaskRunner *runner = nullptr;
    std::exception_ptr error;

    struct Final
    {
        bool await_ready() noexcept { return false; }
        template <typename P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept
        {
            const std::coroutine_handle<> next = done.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };

    std::suspend_always initial_suspend() noexcept { return {}; }
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase
{
    std::optional<T> value;

    Task<T> get_return_object();
    template <typename U>
    void return_value(U &&result)
    {
        value.emplace(std::forward<U>(result));
    }
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase
{
    Task<void> get_return_object();
    void return_void() {}
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

} // namespace TaskDetail

// A step that may wait. It starts when awaited, or when a runner starts it;
// destroying it abandons whatever it waits for: that is never resumed.
template <typename T>
class [[nodiscard]] Task
{
public:
    using promise_type = TaskDetail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : m_handle(handle) {}
    Task(Task &&other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task &operator=(Task &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    ~Task() { reset(); }

    bool isValid() const { return bool(m_handle); }
    bool isDone() const { return m_handle && m_handle.done(); }
    // Runs it up to its first wait; the runner resumes it after each.
    void start(TaskRunner *runner)
    {
        m_handle.promise().runner = runner;
        m_handle.resume();
    }
    // Once done: its value, or its error thrown.
    T result() { return m_handle.promise().take(); }
    void reset()
    {
        if (m_handle)
            std::exchange(m_handle, {}).destroy();
    }

    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept
    {
        m_handle.promise().continuation = awaiting;
        m_handle.promise().runner = awaiting.promise().runner;
        return m_handle;
    }
    T await_resume() { return m_handle.promise().take(); }

private:
    Handle m_handle;
};

namespace TaskDetail {
template <typename T>
Task<T> Promise<T>::get_return_object()
{
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object()
{
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
} // namespace TaskDetail

// Awaited, runs work(stop) on a thread of its own, where it may wait on a
// medium for as long as that takes; the awaiting coroutine goes on on the
// GUI thread with its result or its error. The worker counts against its
// medium until the work returns; where the medium has its bound of waiting
// workers, or no thread can be had, the call waits for one (Workers::Waiter),
// never running the work on the GUI thread. Abandoned, it sets stop and
// leaves the thread to end on its own, never waiting for it.
template <typename Function>
class WorkerCall
{
    using Result = std::invoke_result_t<Function &, const std::atomic<bool> &>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    struct Shared
    {
        std::atomic<bool> stop = false;
        // Written by the worker before it posts, read on the GUI thread after.
        std::optional<Value> value;
        std::exception_ptr error;
    };

public:
    WorkerCall(Medium medium, Function work) : m_medium(medium), m_work(std::move(work)) {}
    WorkerCall(WorkerCall &&) = default;
    ~WorkerCall()
    {
        m_waiter.reset();
        if (m_mailbox)
            m_mailbox->close();
        if (m_shared)
            m_shared->stop = true;
    }

    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> awaiting)
    {
        TaskRunner *runner = awaiting.promise().runner;
        m_shared = std::make_shared<Shared>();
        m_mailbox = std::make_shared<Mailbox>(runner->context());
        if (!start(runner, awaiting))
            m_waiter = std::make_unique<Workers::Waiter>([this, runner, awaiting] { return start(runner, awaiting); });
    }
    Result await_resume()
    {
        if (m_shared->error)
            std::rethrow_exception(m_shared->error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_shared->value);
    }

private:
    bool start(TaskRunner *runner, std::coroutine_handle<> awaiting)
    {
        return Workers::tryStart(m_medium, [shared = m_shared, mailbox = m_mailbox, work = m_work, runner, awaiting]() mutable {
            run(work, *shared);
            mailbox->post([runner, awaiting] { runner->resume(awaiting); });
        });
    }
    static void run(Function &work, Shared &shared)
    {
        try {
            if constexpr (std::is_void_v<Result>) {
                work(shared.stop);
                shared.value.emplace();
            } else {
                shared.value.emplace(work(shared.stop));
            }
        } catch (...) {
            shared.error = std::current_exception();
        }
    }

    Medium m_medium;
    Function m_work;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Mailbox> m_mailbox;
    std::unique_ptr<Workers::Waiter> m_waiter;
};

// Name the lambda before the co_await: GCC 12 destroys a lambda written
// inside a co_await expression twice, and with it what it captured.
// medium: the file system the work looks at, where it may wait.
template <typename Function>
WorkerCall<Function> onWorker(Medium medium, Function work)
{
    return WorkerCall<Function>(medium, std::move(work));
}
