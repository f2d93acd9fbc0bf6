// SPDX-License-Identifier: MIT
#include "browser/unit1.h"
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
#include <QTimer>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Without XDG_RUNTIME_DIR, Qt's start-up makes $TMPDIR/runtime-$USER and
// leaves it behind; it asks for the folder whatever the platform. A home
// that only its owner may enter is such a folder already: Qt takes it as it
// is. Elsewhere Qt does as before.
void nameRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QByteArray home = qgetenv("HOME");
    struct stat info = {};
    if (home.startsWith('/') && lstat(home.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == geteuid() && (info.st_mode & 07777) == 0700)
        qputenv("XDG_RUNTIME_DIR", home);
}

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

} // namespace

int main(int argc, char *argv[])
{
    // Every picture is read and decoded on a worker thread. glibc gives each
    // new thread an arena that reserves 64 MiB of address space; under a
    // limit on it that would leave no room for the picture. One arena for all
    // threads: they allocate seldom and in large pieces.
    mallopt(M_ARENA_MAX, 1);
    dropRelativePathEntries();
    preferX11();
    nameRuntimeFolder();
    // The program takes no options, and Qt would read its own from the
    // command line (-stylesheet FILE, -qwindowgeometry, -display, -platform):
    // it gets the program's name only.
    static char name[] = "wendora";
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    Application app(toolkitArgc, toolkitArgv);
    app.setTitle(QStringLiteral("Wendora"));
    // Ties the window to the installed desktop entry, which gives the taskbar
    // its name and icon; on X11 the entry's StartupWMClass does that, as the
    // window class is the application name.
    QGuiApplication::setDesktopFileName(QStringLiteral(WENDORA_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/wendora.png")));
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
    return code;
}
