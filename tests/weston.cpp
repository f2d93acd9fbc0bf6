// SPDX-License-Identifier: MIT
#include "weston.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used both for the server's --socket and for the clients' WAYLAND_DISPLAY. The name is resolved
// inside XDG_RUNTIME_DIR, so instances with their own runtime folders don't collide.
const QString Socket = QStringLiteral("wendora-test");

} // namespace

// Blocks until the server is usable or a limit passes: 10 s for the process to start, then 60 s
// for its displays. m_xDisplay is set only on success; the other ways out leave it as it was.
Weston::Weston()
{
    if (!m_runtime.isValid())
        return;
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // XWayland's sockets go where every X server puts them; an X server
    // makes the folder when it is missing, Weston does not.
    if (!QDir(QStringLiteral("/tmp/.X11-unix")).exists() && QDir().mkpath(QStringLiteral("/tmp/.X11-unix")))
        ::chmod("/tmp/.X11-unix", 01777);

    const QString log = m_runtime.filePath(QStringLiteral("weston.log"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Without these two, neither the server nor what it starts can connect to the desktop session
    // the tests were launched from.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_server.setProcessEnvironment(env);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // A group of its own, so that its clients and XWayland can be ended with it.
    m_server.setChildProcessModifier([] { ::setsid(); });
    m_server.start(QStringLiteral("weston"),
                   // --debug lets screenshot() take the output.
                   {QStringLiteral("--debug"), QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                    QStringLiteral("--width=1600"), QStringLiteral("--height=1000"), QStringLiteral("--xwayland"),
                    QStringLiteral("--no-config"), QStringLiteral("--idle-time=0"), QStringLiteral("--socket=") + Socket,
                    QStringLiteral("--log=") + log});
    if (!m_server.waitForStarted(10000))
        return;

    // Weston logs XWayland's display once it listens there.
    const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
    const QDeadlineTimer deadline(60000);
    // Ends early when the server exits. The log may not exist yet or may be half written, so each
    // pass opens it anew and reads it whole.
    while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(file.readAll()));
            // Both are needed: the log line speaks for X clients, the socket file for Wayland
            // ones. "xserver listening on display :1" captures ":1".
            if (match.hasMatch() && QFile::exists(m_runtime.filePath(Socket))) {
                m_xDisplay = match.captured(1);
                return;
            }
        }
        QThread::msleep(50);
    }
}

Weston::~Weston()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // Weston, its clients and XWayland; Weston removes XWayland's sockets.
    const pid_t group = static_cast<pid_t>(m_server.processId());
    ::kill(-group, SIGTERM);
    // The server leads its own group, so its process id is also the group id and the negative
    // number signals all members. Those that outlast 10 s are killed; the second wait reaps the
    // server.
    if (!m_server.waitForFinished(10000)) {
        ::kill(-group, SIGKILL);
        m_server.waitForFinished(5000);
    }
}

// Holds just these three variables, not the system's, so a caller lays them over an environment of
// its own, as screenshot() does.
QProcessEnvironment Weston::clientEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), Socket);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    return env;
}

QImage Weston::screenshot() const
{
    // The client saves the output into its working folder.
    QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    const QProcessEnvironment session = clientEnvironment();
    for (const QString &key : session.keys())
        env.insert(key, session.value(key));
    client.setProcessEnvironment(env);
    client.setWorkingDirectory(folder.path());
    client.setStandardOutputFile(QProcess::nullDevice());
    client.start(QStringLiteral("weston-screenshooter"), {});
    // Also false when the program could not be started. Each failure gives a null image.
    if (!client.waitForFinished(30000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
        return {};
    const QStringList shots = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    // The file is found by its suffix, so its name doesn't matter, but it must be the only one.
    // The image is loaded before the temporary folder is deleted on return.
    return shots.size() == 1 ? QImage(folder.filePath(shots.first())) : QImage();
}
