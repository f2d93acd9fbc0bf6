// SPDX-License-Identifier: MIT
#include "toolkit/application.h"

#include "toolkit/errorreport.h"
#include "base/exception.h"
#include "base/task.h"

#include <QMouseEvent>
#include <QSettings>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

// The report's text for an error in flight.
QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    // The close box goes through terminate(), like the exit button.
    setQuitOnLastWindowClosed(false);
    // The program keeps no settings, but Qt's own parts do (the file dialog
    // saves its history when it closes): send them where nothing can be made.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

Application::~Application() = default;

Application *Application::instance()
{
    return static_cast<Application *>(QCoreApplication::instance());
}

void Application::setTitle(const QString &title)
{
    m_title = title;
    // Names the program for the desktop; unlike a display name it is never
    // appended to window titles.
    setApplicationName(title);
}

int Application::run()
{
    if (m_ending)
        return 0;
    return exec();
}

int Application::runMainWindow(const std::function<QWidget *()> &create, const std::function<void()> &shown)
{
    std::unique_ptr<QWidget> window;
    try {
        window.reset(create());
    } catch (const std::exception &) {
        handleException(messageOf(std::current_exception()));
        return 217;
    }
    m_mainWindow = window.get();
    window->show();
    window->raise();
    window->activateWindow();
    if (shown)
        shown();
    return run();
}

void Application::endIfWorkersRun(int code)
{
    if (liveWorkers() == 0)
        return; // and none can start: only this thread starts them
    std::fflush(nullptr);
    ::_exit(code);
}

void Application::terminate()
{
    if (m_ending)
        return;
    m_ending = true;
    // Ends the run loop; the window then goes, and the process ends without
    // waiting for any worker.
    QCoreApplication::exit(0);
}

void Application::runHandler(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &) {
        instance()->handleException(messageOf(std::current_exception()));
    }
}

// The last resort for errors that leave anything else the loop delivers.
bool Application::notify(QObject *receiver, QEvent *event)
{
    if (receiver->isWidgetType()) {
        if (event->type() == QEvent::MouseButtonPress)
            m_pressed = static_cast<QWidget *>(receiver);
        else if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            m_pressed = nullptr;
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &) {
        handleException(messageOf(std::current_exception()));
    }
    return false;
}

void Application::handleException(const QString &message)
{
    if (m_noMoreReports)
        return;
    if (m_reporting) {
        // One report at a time: a slideshow step failing behind an open
        // report would otherwise stack a new box on every tick.
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }

    cancelMouseCapture();

    if (m_ending || !m_initialized)
        return;

    m_reporting = true;
    QPointer<QWidget> focus = focusWidget();
    // The main window, also while another program has the focus.
    const ErrorReport::Answer answer = ErrorReport::show(m_mainWindow, m_title, ErrorReport::reportText(message));
    if (answer == ErrorReport::Answer::Abort)
        abortProgram();
    m_reporting = false;
    if (focus) {
        focus->activateWindow();
        focus->setFocus(Qt::OtherFocusReason);
    }
}

QEvent::Type Application::cancelModeEvent()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// The report blocks the window, so the release of a press in progress never
// reaches the widget that took the press: that widget is told instead.
void Application::cancelMouseCapture()
{
    QPointer<QWidget> pressed = m_pressed;
    m_pressed = nullptr;
    if (pressed) {
        QEvent cancel(cancelModeEvent());
        sendEvent(pressed, &cancel);
    }
}

void Application::abortProgram()
{
    m_noMoreReports = true;
    m_ending = true;
    // The exit sequence: the windows vanish first, then the program's own
    // state goes. Windows are only hidden: a dialog that is still open may
    // live on a stack frame that is never unwound.
    const auto windows = topLevelWidgets();
    for (QWidget *w : windows)
        w->hide();
    if (m_abortCleanup)
        m_abortCleanup();
    std::fflush(nullptr);
    // No further event may be handled, and unwinding through the handler that
    // failed would resume it; leave at once.
    ::_exit(0);
}
