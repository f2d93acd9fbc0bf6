// SPDX-License-Identifier: MIT
// The window's one piece of work that waits for a medium: a newer one takes its place, a slideshow tick waits for it, and a long wait shows the busy cursor.
#pragma once

#include "base/task.h"
#include "toolkit/busycursor.h"

#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>

class PendingWork : public QObject, public TaskRunner
{
    Q_OBJECT
public:
    // After this long the window shows that it waits.
    static constexpr int busyAfterMs = 300;

    explicit PendingWork(QWidget *window);
    ~PendingWork() override;

    // Starts work in place of what is pending: what that would still have
    // shown, its picture or its error, is never shown.
    void replace(Task<void> work);
    // Starts work at once when nothing is pending, otherwise when that has
    // ended; a later call takes the place of one still waiting.
    void whenDone(std::function<Task<void>()> make);

    bool isIdle() const { return !m_work.isValid() && !m_waiting; }
    // Work has started and not yet ended.
    bool isPending() const { return m_work.isValid() || m_running; }

    void resume(std::coroutine_handle<> handle) override;
    QObject *context() override { return this; }

signals:
    // Nothing is pending or waiting any more.
    void idle();

private:
    void run(std::coroutine_handle<> handle);
    void settle();
    void showBusy(bool busy);

    BusyCursor m_busyCursor;
    Task<void> m_work;
    std::function<Task<void>()> m_waiting;
    bool m_running = false;
    QTimer m_busyTimer;
};
