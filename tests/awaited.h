// SPDX-License-Identifier: MIT
// Runs a task to its end for a test or the benchmark, the run loop turning meanwhile.
#pragma once

#include "files/directoryhandle.h"
#include "loading/imageview.h"
#include "base/task.h"

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <stdexcept>

class AwaitedRunner : public QObject, public TaskRunner
{
public:
    void resume(std::coroutine_handle<> handle) override { handle.resume(); }
    QObject *context() override { return this; }
};

// Its value, or its error thrown; fails after a generous deadline.
template <typename T>
T awaited(Task<T> task, int deadlineMs = 120000)
{
    AwaitedRunner runner;
    task.start(&runner);
    const QDeadlineTimer deadline(deadlineMs);
    // Only wakes the wait to look at the deadline: a wait with a time limit
    // would turn into a busy loop that takes a core from the worker.
    QTimer wake;
    wake.start(50);
    while (!task.isDone()) {
        if (deadline.hasExpired())
            throw std::runtime_error("task did not end in time");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return task.result();
}

// The current directory as one folder while the process stays in it, so
// that a load there claims what was decoded ahead there.
inline Folder workingFolder()
{
    static QString path;
    static Folder folder;
    const QString now = QDir::currentPath();
    if (!folder || now != path) {
        path = now;
        folder = currentFolder();
    }
    return folder;
}

// The named file of the current directory, shown in view.
inline void loadNow(ImageView &view, const QByteArray &name)
{
    awaited(view.load(name, workingFolder()));
}
