// SPDX-License-Identifier: MIT
#pragma once

#include <QApplication>
#include <QPointer>
#include <functional>

// The application object: title, run loop, terminate and the default report
// of every error that leaves an event handler.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    static Application *instance();

    QString title() const { return m_title; }
    void setTitle(const QString &title);

    // From here on errors are shown in the report instead of being dropped.
    void initialize() { m_initialized = true; }

    // Runs the loop until terminate(); returns the exit code.
    int run();

    // Creates the main window, shows it and runs the loop; the window is
    // destroyed when the loop ends. An error while creating the window is
    // reported and ends the program with exit code 217. shown runs once the
    // window is shown, before the loop starts.
    int runMainWindow(const std::function<QWidget *()> &create, const std::function<void()> &shown = {});

    // Once the window is gone, before the application object goes: where a
    // worker still runs (it may be decoding or drawing), ends the process
    // with code at once, what stdio holds written; the application object
    // and the statics a worker may use are never destroyed under it.
    // Returns where none runs, and main() ends as usual.
    static void endIfWorkersRun(int code);

    // Sets the ending flag: the loop stops after its current pass, timer
    // ticks are ignored and errors are no longer reported.
    void terminate();
    bool ending() const { return m_ending; }

    // Reports an error that left a handler (or start-up). Abort ends the
    // process from inside; OK returns.
    void handleException(const QString &message);

    // Runs an event handler; an error that leaves it goes to the report
    // here, before it could unwind through the toolkit's own frames.
    static void runHandler(const std::function<void()> &handler);

    bool notify(QObject *receiver, QEvent *event) override;

    // Sent to the widget that holds a mouse press when an error is reported:
    // it ends what the press started (a drag) where it stands, without the
    // release it will not get.
    static QEvent::Type cancelModeEvent();

    // Runs once when the process ends through Abort, before it exits.
    void setAbortCleanup(std::function<void()> cleanup) { m_abortCleanup = std::move(cleanup); }

private:
    [[noreturn]] void abortProgram();

    void cancelMouseCapture();

    QString m_title;
    // The window made by runMainWindow(); it owns the report.
    QPointer<QWidget> m_mainWindow;
    // The widget that took the mouse press of the buttons now down.
    QPointer<QWidget> m_pressed;
    bool m_initialized = false;
    bool m_ending = false;
    bool m_reporting = false;
    bool m_noMoreReports = false;
    std::function<void()> m_abortCleanup;
};
