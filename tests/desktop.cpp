// SPDX-License-Identifier: MIT
#include "desktop.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <unistd.h>

// Runs the viewer on an X display and tests it from outside, through helper processes that look at
// the screen or send input. One constructor starts Xvfb and learns its display number through a
// pipe, the other is given a display; what is started afterwards finds it through environment().
// Questions go through probe(), whose trimmed output becomes an id, a rectangle or a flag, and
// input goes through xdotool(). The waiting methods ask again until the answer fits or time runs
// out. A failed start leaves m_display empty, so isUp() has to be asked first.
Desktop::Desktop(QSize screen) : m_program(QStringLiteral(WENDORA_BINARY))
{
    // Xvfb writes its display number to the pipe once it accepts clients.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // Runs in the child before Xvfb is executed: the server is told to write to descriptor 9, so
    // the pipe's write end must be open there under that number.
    m_server.setChildProcessModifier([fds] { dup2(fds[1], 9); });
    const QString size = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("9"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), size, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ::close(fds[1]);
    if (!m_server.waitForStarted(10000)) {
        ::close(fds[0]);
        return;
    }
    // The parent's write end is closed by now, so an Xvfb that ends without giving a number makes
    // the read meet the end of the pipe instead of blocking, and m_display stays empty.
    FILE *in = fdopen(fds[0], "r");
    int number = -1;
    if (in && std::fscanf(in, "%d", &number) == 1)
        m_display = QStringLiteral(":%1").arg(number);
    if (in)
        std::fclose(in);
}

Desktop::Desktop(const QString &display) : m_display(display), m_program(QStringLiteral(WENDORA_BINARY)) {}

// Ends the clients before the server, so that their display does not vanish under them. For a
// display given by name m_server was never started, and stopping it does nothing.
Desktop::~Desktop()
{
    for (QProcess *child : {&m_viewer, &m_other}) {
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(5000);
        }
    }
    m_server.terminate();
    m_server.waitForFinished(5000);
}

// An inherited platform choice or Wayland socket could take a Qt program away from the X display
// under test, so both are removed before DISPLAY is set.
QProcessEnvironment Desktop::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}

bool Desktop::startViewer(const QString &workingDirectory, const QProcessEnvironment &extra, const QStringList &arguments)
{
    QProcessEnvironment env = environment();
    for (const QString &key : extra.keys()) {
        if (extra.value(key).isEmpty())
            env.remove(key);
        else
            env.insert(key, extra.value(key));
    }
    m_viewer.setProcessEnvironment(env);
    m_viewer.setWorkingDirectory(workingDirectory);
    // Only the viewer's error output goes to the test's own; its standard output can still be read
    // through viewer().
    m_viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_viewer.start(m_program, arguments);
    return m_viewer.waitForStarted(10000);
}

// A timeout and a crash both give -1. After a timeout the viewer still runs and can be waited for
// again.
int Desktop::waitForExit(int ms)
{
    if (!m_viewer.waitForFinished(ms) || m_viewer.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_viewer.exitCode();
}

// Runs xprobe once and blocks until it ends, for at most 60 seconds, so a longer ms passed on by
// findWindow() or findPopup() is cut short there. The output is returned even after a failure;
// callers that must tell the difference pass ok.
QByteArray Desktop::probe(const QStringList &args, bool *ok)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral(XPROBE_BINARY), args);
    const bool done = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return p.readAllStandardOutput().trimmed();
}

namespace {

// The processor time of all threads of a process, in clock ticks, and whether
// one of them runs or waits to run; 0 and false when it has gone.
std::pair<qint64, bool> activity(qint64 pid)
{
    qint64 ticks = 0;
    bool running = false;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + QStringLiteral("/stat"));
        // A thread may end between the listing and this open; it is then left out of the sum.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The name in brackets may hold spaces; the fields after it do not.
        const QByteArray line = stat.readAll();
        // Counting starts after the bracketed name, so fields[0] is the state, the third field of
        // the stat line, and utime and stime, the 14th and 15th, are at 11 and 12.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        running = running || fields[0] == "R";
        ticks += fields[11].toLongLong() + fields[12].toLongLong(); // utime, stime
    }
    return {ticks, running};
}

} // namespace

bool Desktop::waitUntilSettled(int ms)
{
    const QList<qint64> pids{m_viewer.processId(), m_server.processId()};
    QElapsedTimer clock, quiet;
    clock.start();
    quiet.start();
    // No sum of ticks can be -1, so the first round counts as a change and the quiet time starts
    // from there.
    qint64 last = -1;
    while (clock.elapsed() <= ms) {
        qint64 ticks = 0;
        bool running = false;
        for (qint64 pid : pids) {
            // A process that was not started has the id 0. On a display given by name only the
            // viewer is watched.
            if (pid <= 0)
                continue;
            const auto [t, r] = activity(pid);
            ticks += t;
            running = running || r;
        }
        // Compared for any difference, not for growth: the sum also falls when a thread ends.
        // Quiet needs 250 ms of equal sums with no thread running, sampled about every 20 ms.
        if (running || ticks != last)
            quiet.restart();
        else if (quiet.elapsed() >= 250)
            return true;
        last = ticks;
        QThread::msleep(20);
    }
    return false;
}

QString Desktop::findWindow(const QString &title, int ms)
{
    return QString::fromLatin1(probe({QStringLiteral("find"), title, QString::number(ms)}));
}

// Asks with a wait of 0, so that the time is kept here and not in xprobe. The window is looked for
// before the clock is, so even ms = 0 gets one full look.
bool Desktop::waitUntilGone(const QString &title, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!findWindow(title, 0).isEmpty()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString Desktop::focus()
{
    return QString::fromLatin1(probe({QStringLiteral("focus")}));
}

// Compares ids as text, so window must be written just as xprobe prints it, as the results of
// findWindow() are.
bool Desktop::waitForFocus(const QString &window, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (focus() != window) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString Desktop::findPopup(int ms)
{
    return QString::fromLatin1(probe({QStringLiteral("popup"), QString::number(ms)}));
}

bool Desktop::repeatsKeys()
{
    return probe({QStringLiteral("keyrepeat")}) == "1";
}

QString Desktop::transientFor(const QString &window)
{
    return QString::fromLatin1(probe({QStringLiteral("transient"), window}));
}

QString Desktop::openOtherProgram(const QString &title)
{
    m_other.setProcessEnvironment(environment());
    m_other.start(QStringLiteral(XPROBE_BINARY), {QStringLiteral("other"), title});
    if (!m_other.waitForStarted(10000))
        return {};
    QElapsedTimer clock;
    clock.start();
    // Waits for a complete line, as the id could otherwise be read in part. The process itself
    // goes on running in m_other and keeps its window up.
    while (!m_other.canReadLine() && clock.elapsed() < 20000)
        m_other.waitForReadyRead(1000);
    return QString::fromLatin1(m_other.readLine().trimmed());
}

namespace {

// "x y width height"
QRect rectangle(const QByteArray &text)
{
    // Splitting an empty answer gives one empty word, so a probe that printed nothing ends as a
    // null rectangle.
    const QList<QByteArray> v = text.split(' ');
    if (v.size() != 4)
        return {};
    return QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
}

} // namespace

QRect Desktop::geometry(const QString &window)
{
    return rectangle(probe({QStringLiteral("geometry"), window}));
}

QRect Desktop::frameGeometry(const QString &window)
{
    return rectangle(probe({QStringLiteral("frame"), window}));
}

QString Desktop::windowClass(const QString &window)
{
    return QString::fromUtf8(probe({QStringLiteral("class"), window}));
}

QImage Desktop::grab(const QString &window)
{
    // Reserves a unique name for xprobe to write to. The file is deleted on return, by which time
    // QImage has read it into memory.
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/wendora-grab-XXXXXX.png"));
    if (!file.open())
        return {};
    bool ok = false;
    probe({QStringLiteral("grab"), window, file.fileName()}, &ok);
    return ok ? QImage(file.fileName()) : QImage();
}

QString Desktop::cursor()
{
    return QString::fromLatin1(probe({QStringLiteral("cursor")}));
}

// The condition never sees a null image, as a failed grab is just tried again. Time is checked
// between grabs, so a slow one can overrun ms.
QImage Desktop::waitForScreen(const QString &window, const std::function<bool(const QImage &)> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        const QImage shot = grab(window);
        if (!shot.isNull() && condition(shot))
            return shot;
        QThread::msleep(50);
    }
    return {};
}

bool Desktop::chooseFolder(QPoint folderButton, const QString &folder)
{
    const QString title = QStringLiteral("ein Verzeichnis");
    // A click right after the window appeared may come before it takes input.
    if (!click(folderButton))
        return false;
    // Waits only 3 seconds at first, so that a lost click is soon repeated. The second click
    // happens only while no dialog is up, and then gets the full default wait.
    QString dialog = findWindow(title, 3000);
    if (dialog.isEmpty() && (!click(folderButton) || (dialog = findWindow(title)).isEmpty()))
        return false;
    if (!waitForFocus(dialog))
        return false;
    // Keys can get lost on a busy machine, and a completion list may take
    // a Return: type again until the dialog has gone.
    for (int tries = 0; tries < 3; ++tries) {
        // Selecting everything first makes a later try replace the text of an earlier one instead
        // of adding to it.
        if (!xdotool({"key", "ctrl+a"}) || !xdotool({"type", "--delay", "20", folder}))
            return false;
        // Return only once the dialog has done with what was typed: a
        // completion list that opens after it would take it. A dialog that
        // never settles still gets it after the wait.
        waitUntilSettled();
        if (!xdotool({"key", "Return"}))
            return false;
        if (waitUntilGone(title, 5000))
            return true;
    }
    return false;
}

// Inside the class this name hides the system call, which is why the constructor writes ::close
// for its descriptors.
bool Desktop::close(const QString &window)
{
    bool ok = false;
    probe({QStringLiteral("close"), window}, &ok);
    return ok;
}

bool Desktop::xdotool(const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Moving and clicking share one xdotool run, so the click follows the move without another process
// start between them.
bool Desktop::click(QPoint screen, int button)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
                    QStringLiteral("click"), QString::number(button)});
}

PixelWatch::PixelWatch(const Desktop &desktop, const QString &window, QPoint at, int ms)
{
    m_process.setProcessEnvironment(desktop.environment());
    m_process.start(QStringLiteral(XPROBE_BINARY), {QStringLiteral("watch"), window, QString::number(at.x()),
                                                   QString::number(at.y()), QString::number(ms)});
    m_process.waitForStarted(10000);
}

PixelWatch::~PixelWatch()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

// The steady clock does not jump when the system time is set, so times taken before and after an
// action can be compared.
qint64 PixelWatch::now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Changes read so far stay in m_changes, so a later call may ask about an earlier time. With red
// at 100 and blue at 250, red from 200 gives 200, as it still showed then, and blue from 200 gives
// 250.
qint64 PixelWatch::waitFor(QColor colour, qint64 from, int ms)
{
    const auto near = [&](QRgb pixel) {
        return qAbs(qRed(pixel) - colour.red()) < 8 && qAbs(qGreen(pixel) - colour.green()) < 8
               && qAbs(qBlue(pixel) - colour.blue()) < 8;
    };
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        while (m_process.canReadLine()) {
            const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
            if (words.size() == 2)
                m_changes.append({words[0].toLongLong(), QRgb(words[1].toUInt(nullptr, 16))});
        }
        // The colour at `from` counts too: it is the one of the last change before it.
        for (qsizetype i = 0; i < m_changes.size(); ++i) {
            // A colour lasts until the next change, and the newest one has no end yet. One that
            // was replaced at or before `from` is passed over.
            const bool lastsPastFrom = i + 1 == m_changes.size() || m_changes[i + 1].first > from;
            if (lastsPastFrom && near(m_changes[i].second))
                return std::max(m_changes[i].first, from);
        }
        // Checked only after the waiting lines were read and searched, so ms = 0 still finds a
        // colour already reported.
        if (clock.elapsed() > ms || m_process.state() == QProcess::NotRunning)
            return -1;
        m_process.waitForReadyRead(100);
    }
}

QStringList snapshot(const QStringList &folders)
{
    QStringList entries;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            entries << info.filePath() + u' ' + QString::number(info.size()) + u' '
                           + QString::number(info.lastModified().toMSecsSinceEpoch());
        }
    }
    // The iterator promises no order; sorted lists of the same unchanged folders compare equal.
    entries.sort();
    return entries;
}
