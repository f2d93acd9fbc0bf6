// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

// Every entry below the folders with its size and time, sorted, to see what changed.
QStringList snapshot(const QStringList &folders);

// A private Xvfb server with the real wendora binary on it, driven with
// xdotool and looked at with xprobe.
class Desktop
{
public:
    explicit Desktop(QSize screen = QSize(1600, 1000));
    // An X server that runs already, such as a Wayland compositor's XWayland;
    // it is left running.
    explicit Desktop(const QString &display);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    bool isUp() const { return !m_display.isEmpty(); }
    QProcessEnvironment environment() const;

    // The viewer binary that startViewer() runs; the build's own by default.
    void setProgram(const QString &program) { m_program = program; }
    // Starts the viewer in workingDirectory, with env on top of environment();
    // an empty value in env removes that variable.
    bool startViewer(const QString &workingDirectory, const QProcessEnvironment &env = {},
                     const QStringList &arguments = {});
    QProcess &viewer() { return m_viewer; }
    // Waits for the viewer to end; -1 when it did not.
    int waitForExit(int ms = 20000);
    // Whether the viewer and the X server have done all they were given
    // within ms: no thread of theirs runs and neither has used processor time
    // for a quarter second, long enough for the short timers of Qt's widgets.
    // A loaded machine only makes this wait longer.
    bool waitUntilSettled(int ms = 20000);

    // The id of the visible window with this title, or an empty string.
    QString findWindow(const QString &title, int ms = 20000);
    // Whether no visible window has this title any more within ms.
    bool waitUntilGone(const QString &title, int ms = 20000);
    // Whether the window has the keyboard focus within ms: from then on it
    // gets the keys sent.
    bool waitForFocus(const QString &window, int ms = 20000);
    // The window that has the keyboard focus now.
    QString focus();
    // The window the given one belongs to (a dialog's owner), or "0".
    QString transientFor(const QString &window);
    // A window of another program, which takes the keyboard focus; it stays
    // until the desktop goes. Its id, or an empty string.
    QString openOtherProgram(const QString &title);
    // The id of a menu or other popup once one is up and takes the keys, or
    // an empty string.
    QString findPopup(int ms = 20000);
    // Whether the server repeats a key that is held down.
    bool repeatsKeys();
    QRect geometry(const QString &window);
    // The top-level window that holds it: a window manager's frame, or the
    // window itself where there is none.
    QRect frameGeometry(const QString &window);
    // The class part of its WM_CLASS.
    QString windowClass(const QString &window);
    QImage grab(const QString &window);
    // The mouse cursor on screen as "NAME DIGEST" (NAME "-" where it has none).
    QString cursor();
    // Grabs the window until the condition holds: the grab that showed it,
    // or a null image when ms have passed.
    QImage waitForScreen(const QString &window, const std::function<bool(const QImage &)> &condition, int ms = 30000);
    // Chooses the folder through Qt's own dialog, which a click at
    // folderButton opens and whose path field has the focus; true once it closed.
    bool chooseFolder(QPoint folderButton, const QString &folder);
    bool close(const QString &window);

    // xdotool, with screen coordinates.
    bool xdotool(const QStringList &args);
    bool click(QPoint screen, int button = 1);

private:
    QByteArray probe(const QStringList &args, bool *ok = nullptr);

    QProcess m_server;
    QProcess m_viewer;
    QProcess m_other;
    QString m_display;
    QString m_program;
};

// One pixel of a window, watched by xprobe from the moment this is made:
// when it turned which colour.
class PixelWatch
{
public:
    PixelWatch(const Desktop &desktop, const QString &window, QPoint at, int ms = 120000);
    ~PixelWatch();
    PixelWatch(const PixelWatch &) = delete;
    PixelWatch &operator=(const PixelWatch &) = delete;

    // The first time, by now(), at or after `from` when the pixel was near
    // colour (within 8 per channel); -1 when that has not come within ms.
    qint64 waitFor(QColor colour, qint64 from, int ms = 20000);
    // The steady clock in ms, as xprobe tells the times.
    static qint64 now();

private:
    QProcess m_process;
    QList<QPair<qint64, QRgb>> m_changes;
};
