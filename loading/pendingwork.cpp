// SPDX-License-Identifier: MIT
#include "loading/pendingwork.h"

#include "toolkit/application.h"

#include <exception>

PendingWork::PendingWork(QWidget *window) : QObject(window), m_busyCursor(window)
{
    m_busyTimer.setSingleShot(true);
    m_busyTimer.setInterval(busyAfterMs);
    connect(&m_busyTimer, &QTimer::timeout, this, [this] { showBusy(true); });
}

PendingWork::~PendingWork()
{
    // Abandons what is pending before this object, which its workers post to, is gone.
    m_work.reset();
}

// Called by handlers, never from inside a step of the pending work.
void PendingWork::replace(Task<void> work)
{
    m_work = std::move(work);
    m_running = true;
    m_work.start(this);
    m_running = false;
    settle();
}

void PendingWork::whenDone(std::function<Task<void>()> make)
{
    if (isPending()) {
        m_waiting = std::move(make);
        return;
    }
    replace(make());
}

void PendingWork::resume(std::coroutine_handle<> handle)
{
    m_running = true;
    handle.resume();
    m_running = false;
    settle();
}

void PendingWork::settle()
{
    if (m_work.isValid() && !m_work.isDone()) {
        if (!m_busyTimer.isActive() && !m_busyCursor.isShown())
            m_busyTimer.start();
        return;
    }
    std::exception_ptr error;
    if (m_work.isValid()) {
        try {
            m_work.result();
        } catch (...) {
            error = std::current_exception();
        }
        m_work.reset();
    }
    m_busyTimer.stop();
    showBusy(false);
    // The report's own loop may start newer work; a tick still waiting
    // then waits for that.
    if (error)
        Application::runHandler([&] { std::rethrow_exception(error); });
    if (m_waiting && !m_work.isValid()) {
        replace(std::exchange(m_waiting, {})());
        return;
    }
    if (isIdle())
        emit idle();
}

void PendingWork::showBusy(bool busy)
{
    if (busy)
        m_busyCursor.show();
    else
        m_busyCursor.hide();
}
