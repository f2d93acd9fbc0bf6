// SPDX-License-Identifier: MIT
#include "slowfs.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Debian's own interpreter: python3-fusepy is installed for it only.
const QString python = QStringLiteral("/usr/bin/python3");

// Detaches lazily, so open files in the mount don't hold it up. Only a refusal for lack of
// privilege (EPERM) goes on to fusermount, whose -z is lazy too; other errors, such as nothing
// being mounted there, are ignored.
void unmount(const QString &path)
{
    if (::umount2(QFile::encodeName(path).constData(), MNT_DETACH) != 0 && errno == EPERM)
        QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), QStringLiteral("-z"), path});
}

} // namespace

// Every early return leaves m_up false and puts the cause in m_reason, so isUp() has to be asked
// before the folder is used.
SlowFolder::SlowFolder(const QString &source, const QHash<QString, Speed> &speeds)
    : m_mount(QDir::tempPath() + QStringLiteral("/slowfs-XXXXXX"))
{
    if (!m_mount.isValid()) {
        m_reason = QStringLiteral("no mount point: ") + m_mount.errorString();
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        m_reason = QStringLiteral("no /dev/fuse on this machine");
        return;
    }
    if (!QFileInfo(python).isExecutable()) {
        m_reason = python + QStringLiteral(" is missing");
        return;
    }
    QStringList arguments{QStringLiteral("-I"), QStringLiteral(SLOWFS_SCRIPT), source, path()};
    for (auto it = speeds.cbegin(); it != speeds.cend(); ++it) {
        // The delay is passed in seconds: Speed{4096, 100ms, 8192} for a.jpg becomes "--slow a.jpg
        // 4096 0.1 --hang a.jpg 8192".
        if (it->bytesPerRead > 0)
            arguments << QStringLiteral("--slow") << it.key() << QString::number(it->bytesPerRead)
                      << QString::number(it->delay.count() / 1000.0);
        // Zero is a real value here and for the size below, so -1 stands for unset.
        if (it->hangFrom >= 0)
            arguments << QStringLiteral("--hang") << it.key() << QString::number(it->hangFrom);
        if (it->reportedSize >= 0)
            arguments << QStringLiteral("--size") << it.key() << QString::number(it->reportedSize);
        if (it->toldReads)
            arguments << QStringLiteral("--tell-reads") << it.key();
    }
    m_server.start(python, arguments);
    if (!m_server.waitForStarted()) {
        m_reason = QStringLiteral("slowfs did not start: ") + m_server.errorString();
        return;
    }
    m_up = waitForMount();
}

SlowFolder::~SlowFolder()
{
    if (m_server.state() != QProcess::NotRunning) {
        // Comes before the unmount and the wait, so that calls still held back can return.
        release();
        if (m_up)
            unmount(path());
        // The server unmounts too and ends when its input ends.
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    // Catches a mount left behind by a killed server, or one that appeared after waitForMount()
    // had given up.
    if (mounted())
        unmount(path());
    // Never remove files through a mount.
    m_mount.setAutoRemove(!mounted());
}

void SlowFolder::release()
{
    tell("release");
}

void SlowFolder::freeze()
{
    tell("freeze");
}

void SlowFolder::hangListing()
{
    tell("hang-listing");
}

void SlowFolder::tell(const QByteArray &command)
{
    // Dropped silently when the server isn't running. The wait pushes the bytes out without an
    // event loop, but doesn't tell whether the server has acted on them.
    if (m_server.state() == QProcess::Running) {
        m_server.write(command + '\n');
        m_server.waitForBytesWritten(5000);
    }
}

QList<QByteArray> SlowFolder::toldLines()
{
    // The server tells each call before it answers it: what it told so far
    // is in the pipe.
    while (m_server.waitForReadyRead(0)) {
    }
    // Peeking leaves the output buffered, so each call sees everything told since the start, and
    // opens() and reads() give totals rather than news.
    return m_server.peek(m_server.bytesAvailable()).split('\n');
}

int SlowFolder::opens(const QString &name)
{
    const QList<QByteArray> lines = toldLines();
    return int(std::count(lines.cbegin(), lines.cend(), "open " + QFile::encodeName(name)));
}

QList<qint64> SlowFolder::reads(const QString &name)
{
    // The closing space keeps longer names with the same beginning out; "read a.jpg 4096" yields
    // 4096.
    const QByteArray prefix = "read " + QFile::encodeName(name) + ' ';
    QList<qint64> offsets;
    for (const QByteArray &line : toldLines()) {
        if (line.startsWith(prefix))
            offsets << line.mid(prefix.size()).toLongLong();
    }
    return offsets;
}

bool SlowFolder::waitForMount()
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (mounted())
            return true;
        // Also serves as the 20 ms pause between looks at the mount.
        if (m_server.waitForFinished(20)) {
            m_reason = QStringLiteral("slowfs ended: ")
                + QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed();
            return false;
        }
    }
    m_reason = QStringLiteral("slowfs did not mount in time");
    return false;
}

bool SlowFolder::mounted() const
{
    struct stat mount;
    struct stat parent;
    const QByteArray name = QFile::encodeName(path());
    if (::stat(name.constData(), &mount) != 0)
        return errno != ENOENT; // a mount whose server is gone answers ENOTCONN
    // A mounted file system has a device number of its own; before mounting, the folder shares its
    // parent's.
    return ::stat((name + "/..").constData(), &parent) == 0 && mount.st_dev != parent.st_dev;
}
