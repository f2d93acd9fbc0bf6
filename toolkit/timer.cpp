// SPDX-License-Identifier: MIT
#include "toolkit/timer.h"

#include "toolkit/application.h"
#include "base/exception.h"

#include <QAbstractEventDispatcher>
#include <QTimerEvent>

Timer::Timer(QObject *parent) : QObject(parent) {}

void Timer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    update();
}

void Timer::setInterval(int milliseconds)
{
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    update();
}

void Timer::update()
{
    m_timer.stop();
    m_tickQueued = false;
    if (!m_enabled || m_interval <= 0)
        return;
    m_timer.start(m_interval, Qt::PreciseTimer, this);
    if (!m_timer.isActive())
        throw Exception(QStringLiteral("No timers available"));
    if (m_startHandler)
        m_startHandler();
}

void Timer::restart()
{
    if (!m_timer.isActive())
        return;
    m_tickQueued = false;
    m_timer.start(m_interval, Qt::PreciseTimer, this);
}

int Timer::remainingTime() const
{
    auto *dispatcher = QAbstractEventDispatcher::instance(thread());
    return m_timer.isActive() && dispatcher ? dispatcher->remainingTime(m_timer.timerId()) : -1;
}

void Timer::tick()
{
    const auto *app = qobject_cast<Application *>(QCoreApplication::instance());
    if (app && app->ending())
        return;
    emit timeout();
}

// Qt does not deliver a timer again while its own timerEvent() runs, and a
// tick may open a modal report; so the tick runs after timerEvent() has
// returned, and the timer keeps ticking behind the report.
void Timer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    if (m_tickQueued)
        return;
    m_tickQueued = true;
    QMetaObject::invokeMethod(this, &Timer::runQueuedTick, Qt::QueuedConnection);
}

void Timer::runQueuedTick()
{
    // Stopping or restarting the timer drops a tick still waiting.
    if (!m_tickQueued)
        return;
    m_tickQueued = false;
    tick();
}
