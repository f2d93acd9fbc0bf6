// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

// Answers the next modal window from inside its own event loop: waits until
// one is up and ready, then runs the answer. Whatever happens it gets closed:
// when the answer failed a check (which only returns from the answer) or left
// it open, or when none was ready within the deadline, the modal window is
// rejected, so a failing test ends with its message instead of hanging.
class ModalAnswer
{
public:
    using Ready = std::function<bool(QWidget *)>;
    using Answer = std::function<void(QWidget *)>;

    explicit ModalAnswer(Answer answer, Ready ready = {}, int deadlineMs = 30000)
        : m_answer(std::move(answer)), m_ready(std::move(ready)), m_deadline(deadlineMs)
    {
        m_clock.start();
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start();
    }
    ~ModalAnswer() { closeAll(); }
    ModalAnswer(const ModalAnswer &) = delete;
    ModalAnswer &operator=(const ModalAnswer &) = delete;

    bool answered() const { return m_answered; }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!m_answered) {
            if (modal && modal->isVisible() && (!m_ready || m_ready(modal))) {
                m_answered = true;
                m_widget = modal;
                m_answer(modal);
                if (QTest::currentTestFailed())
                    closeAll();
            } else if (m_clock.elapsed() > m_deadline) {
                closeAll();
            }
            return;
        }
        if (m_widget && m_widget->isVisible() && m_clock.elapsed() > m_deadline)
            closeAll();
        if (!m_widget || !m_widget->isVisible())
            m_poll.stop();
    }

    void closeAll()
    {
        m_poll.stop();
        while (QWidget *modal = QApplication::activeModalWidget()) {
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
            if (QApplication::activeModalWidget() == modal)
                break; // refuses to close; nothing more can be done from here
        }
    }

    Answer m_answer;
    Ready m_ready;
    int m_deadline;
    QElapsedTimer m_clock;
    QTimer m_poll;
    QPointer<QWidget> m_widget;
    bool m_answered = false;
};
