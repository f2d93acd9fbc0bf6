// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

// A read-only FUSE mirror of a flat folder (slowfs.py) whose files can be
// served slowly, or hang until released: a slow or hung medium for tests.
//
//     SlowFolder folder(source.path(), {{"a.jpg", SlowFolder::Speed::slow(4096, 100ms)},
//                                       {"b.jpg", SlowFolder::Speed::hung()}});
//     if (!folder.isUp())
//         QSKIP(qPrintable(folder.reason()));
//     ... folder.filePath("a.jpg") ...
//
// The destructor releases hung reads, unmounts, ends the server and removes
// the mount point. If this process dies, the server sees its standard input
// close and does the same.
class SlowFolder
{
public:
    // The fields combine: Speed{4096, 100ms, 8192} is slow up to a hang.
    struct Speed
    {
        // At most this many bytes per read call, each after the delay.
        static Speed slow(int bytesPerRead, std::chrono::milliseconds delay)
        {
            return {bytesPerRead, delay, -1};
        }
        // Reads from byte `from` on block until release().
        static Speed hung(qint64 from = 0) { return {0, {}, from}; }
        // Reported as `size` bytes long until a read goes past them: 0 for a
        // file whose size the system does not tell, less than it holds for
        // one that grows while read, more for one that shrinks.
        static Speed reported(qint64 size) { return {0, {}, -1, size}; }

        int bytesPerRead = 0;
        std::chrono::milliseconds delay{};
        qint64 hangFrom = -1;
        qint64 reportedSize = -1;
        bool toldReads = false; // each read told, for reads()
    };

    // Mounts at once; files without a speed are served at full speed.
    explicit SlowFolder(const QString &source, const QHash<QString, Speed> &speeds = {});
    ~SlowFolder();
    SlowFolder(const SlowFolder &) = delete;
    SlowFolder &operator=(const SlowFolder &) = delete;

    bool isUp() const { return m_up; }
    // Why the folder is not up.
    QString reason() const { return m_reason; }
    QString path() const { return m_mount.path(); }
    QString filePath(const QString &name) const { return m_mount.filePath(name); }
    // Lets hung reads, a hung listing and a frozen folder go on, now and later.
    void release();
    // From now on every call into the folder waits for release(), as on a
    // share that went away.
    void freeze();
    // From now on listing the folder waits for release().
    void hangListing();
    // How often the named file was opened so far.
    int opens(const QString &name);
    // Where each read of the named file so far began, as the reads came,
    // one that still waits included; for a file whose speed tells its reads.
    QList<qint64> reads(const QString &name);

private:
    QList<QByteArray> toldLines();
    bool waitForMount();
    bool mounted() const;
    void tell(const QByteArray &command);

    QTemporaryDir m_mount;
    QProcess m_server;
    bool m_up = false;
    QString m_reason;
};
