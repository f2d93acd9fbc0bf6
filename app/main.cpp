// SPDX-License-Identifier: MIT
#include "browser/unit1.h"
#include "loading/decodeahead.h"
#include "toolkit/application.h"
#include "files/currentdir.h"
#include "sandbox/sandbox.h"

#include <QAccessible>
#include <QByteArray>
#include <QByteArrayList>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// On a Wayland desktop Qt would take its Wayland platform, where a window
// cannot place itself, so the window would not open where it belongs. X11
// through XWayland comes first wherever there is an X display, Wayland after
// it. A platform the user names in QT_QPA_PLATFORM is left alone.
void preferX11()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}

// An empty entry in PATH, ".", or any other relative one, means the folder
// the program runs in: where it was started, and the picture folder after a
// choice. The bus client starts dbus-launch through PATH when no session bus
// is named, and a program of that name there would run. Only absolute
// entries stay, in order; where none is left, the system's default path.
void dropRelativePathEntries()
{
    QByteArrayList kept;
    for (const QByteArray &entry : qgetenv("PATH").split(':'))
        if (entry.startsWith('/'))
            kept << entry;
    QByteArray path = kept.join(':');
    if (path.isEmpty()) {
        path.resize(qsizetype(confstr(_CS_PATH, nullptr, 0)));
        confstr(_CS_PATH, path.data(), size_t(path.size()));
        path.chop(1); // its terminating zero
    }
    qputenv("PATH", path);
}

// With no session bus named, the bus library takes the one at
// $XDG_RUNTIME_DIR/bus where that is the user's, or else runs dbus-launch,
// which starts a bus for the display and writes its address under
// ~/.dbus. The bus is named here instead: that one, or where there is none,
// one that cannot be reached, so that nothing is started or written.
void nameSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QByteArray socket = qgetenv("XDG_RUNTIME_DIR") + "/bus";
    struct stat info;
    const bool found = socket.startsWith('/') && ::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode)
                       && info.st_uid == ::getuid();
    // Only these bytes may stand in an address as they are.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + (found ? socket.toPercentEncoding("/\\*", "~") : QByteArray("/dev/null")));
}

// Without XDG_RUNTIME_DIR, Qt 6.4's platform set-up asks for the runtime
// folder (to see whether it runs in a Flatpak); where the variable names none
// it makes $TMPDIR/runtime-$USER and leaves it behind. Nothing else asks for
// it on X11, and Wayland is not reachable without the variable anyway. While
// the application object is made, Qt's temporary folder is one in which
// nothing can be made, so that the question finds no folder, and Qt's
// complaints about that are not passed on.
class NoRuntimeFolder
{
public:
    NoRuntimeFolder()
    {
        if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
            return;
        m_active = true;
        m_temporary = qgetenv("TMPDIR");
        m_hadTemporary = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", "/dev/null");
        passedOn = qInstallMessageHandler(&NoRuntimeFolder::message);
    }
    ~NoRuntimeFolder() { end(); }
    NoRuntimeFolder(const NoRuntimeFolder &) = delete;
    NoRuntimeFolder &operator=(const NoRuntimeFolder &) = delete;

    void end()
    {
        if (!std::exchange(m_active, false))
            return;
        qInstallMessageHandler(passedOn);
        if (m_hadTemporary)
            qputenv("TMPDIR", m_temporary);
        else
            qunsetenv("TMPDIR");
    }

private:
    static void message(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (!text.startsWith(QLatin1String("QStandardPaths: ")))
            passedOn(type, context, text);
    }

    static inline QtMessageHandler passedOn = nullptr;
    bool m_active = false;
    bool m_hadTemporary = false;
    QByteArray m_temporary;
};

// One property of the accessibility bus's status; false where it cannot be read.
bool accessibilityStatus(const QDBusConnection &bus, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

// Whether a screen reader is on, as Qt's bridge to it tells.
bool screenReaderOn()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")))
        return false;
    return qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
        || accessibilityStatus(bus, QStringLiteral("ScreenReaderEnabled"))
        || accessibilityStatus(bus, QStringLiteral("IsEnabled"));
}

// Where a screen reader is on, Qt's bridge to it asks the session bus where
// the screen readers' bus is, and connects when the answer comes: in the run
// loop, after the restriction, which allows no new socket. The answer is
// waited for here, at most 5 seconds; the user's input waits for the run
// loop, so no handler runs before the restriction.
void connectScreenReaderBus()
{
    if (QAccessible::isActive() || !screenReaderOn())
        return;
    const QDeadlineTimer deadline(5000);
    QTimer wake;
    wake.start(20);
    while (!QAccessible::isActive() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

// By its format alone: a picture whose format is found, or only named, is
// first offered to every image plugin, each loaded for that.
QIcon programIcon()
{
    QImageReader reader(QStringLiteral(":/wendora.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

} // namespace

int main(int argc, char *argv[])
{
    // Every picture is read and decoded on a worker thread. glibc gives each
    // new thread an arena that reserves 64 MiB of address space; under a
    // limit on it that would leave no room for the picture. One arena for all
    // threads: they allocate seldom and in large pieces.
    mallopt(M_ARENA_MAX, 1);
    dropRelativePathEntries();
    nameSessionBus();
    preferX11();
    // The program takes no options, and Qt would read its own from the
    // command line (-stylesheet FILE, -qwindowgeometry, -display, -platform):
    // it gets the program's name only.
    static char name[] = "wendora";
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    // The picture a search shows first is read while the toolkit starts,
    // which takes longer than most pictures do.
    TForm1::PrepareSearch();
    NoRuntimeFolder noRuntimeFolder;
    DecodeAhead::toolkitStarting(std::chrono::milliseconds(5));
    Application app(toolkitArgc, toolkitArgv);
    DecodeAhead::toolkitStarted();
    noRuntimeFolder.end();
    app.setTitle(QStringLiteral("Wendora"));
    // Ties the window to the installed desktop entry, which gives the taskbar
    // its name and icon; on X11 the entry's StartupWMClass does that, as the
    // window class is the application name.
    QGuiApplication::setDesktopFileName(QStringLiteral(WENDORA_APP_ID));
    QApplication::setWindowIcon(programIcon());
    app.initialize();
    app.setAbortCleanup([] { PictureNames.clear(); });
    const int code = app.runMainWindow(
        [] {
            auto *window = new TForm1;
            CurrentDirectory::releaseProcess();
            return window;
        },
        [] {
            // Qt has connected to the display and the input method and loaded
            // its plugins, fonts and theme; the screen readers' bridge connects
            // to the session bus the first time it is asked, and to the screen
            // readers' bus once that answers: both must come before the
            // restriction.
            QAccessible::isActive();
            connectScreenReaderBus();
            restrictProcess();
        });
    PictureNames.clear();
    Application::endIfWorkersRun(code);
    return code;
}
