// SPDX-License-Identifier: MIT
#pragma once

#include <QBasicTimer>
#include <QObject>

#include <functional>

// A GUI-thread timer that starts the moment it is enabled with an interval
// above 0 and then runs its start handler at once, inside the assignment.
// Assigning a value it already has does nothing; any other assignment
// restarts it, so the next tick comes one full interval later.
class Timer : public QObject
{
    Q_OBJECT
public:
    explicit Timer(QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int interval() const { return m_interval; }
    void setInterval(int milliseconds);
    bool running() const { return m_timer.isActive(); }
    // Counts the interval afresh from now without running the start handler:
    // the next tick comes one full interval later. Nothing when not running.
    void restart();
    // Milliseconds until the next tick as the event loop has it due; -1 when
    // not running.
    int remainingTime() const;

    // Called directly, not through a signal: its error leaves the assignment
    // that started the timer, and with it the handler that made it.
    void setStartHandler(std::function<void()> handler) { m_startHandler = std::move(handler); }

    // What one tick does; the tests call it to drive time.
    void tick();

signals:
    void timeout();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void update();
    void runQueuedTick();

    QBasicTimer m_timer;
    bool m_enabled = false;
    int m_interval = 1000;
    bool m_tickQueued = false;
    std::function<void()> m_startHandler;
};
