// SPDX-License-Identifier: MIT
#include "slowfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The size is also the seed, so a given size yields the same bytes on every run and a failed
// comparison can be repeated.
QByteArray noise(int size)
{
    std::mt19937 random(size);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random());
    return bytes;
}

// True only when all bytes were accepted. The QFile closes on return, which flushes its buffer, so
// a caller can mount or stat the file straight after.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that can't be opened reads as empty, so a comparison proves something only against
// non-empty bytes.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The processes this one has started and not yet reaped.
QStringList unreapedChildren()
{
    QStringList result;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // The kernel lists children by the thread that started them, so all threads are walked. An
    // entry of the result is one thread's line, which may hold several process ids.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray line = readFile(tasks.filePath(task) + QStringLiteral("/children")).trimmed();
        if (!line.isEmpty())
            result << QString::fromLatin1(line);
    }
    return result;
}

} // namespace

class TestSlowFs : public QObject
{
    Q_OBJECT

private slots:
    void servesFastAndSlowFiles();
    void hungReadWaitsForRelease();
    void leavesNothingBehind();
};

void TestSlowFs::servesFastAndSlowFiles()
{
    QTemporaryDir source;
    const QByteArray fast = noise(300000);
    const QByteArray slow = noise(40960);
    QVERIFY(writeFile(source.filePath(QStringLiteral("fast.jpg")), fast));
    QVERIFY(writeFile(source.filePath(QStringLiteral("slow.jpg")), slow));

    SlowFolder folder(source.path(), {{QStringLiteral("slow.jpg"), SlowFolder::Speed::slow(4096, 100ms)}});
    // QSKIP returns from the test function, so a machine where the folder can't be brought up
    // skips the test instead of failing it.
    if (!folder.isUp())
        QSKIP(qPrintable(folder.reason()));

    QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name),
             QStringList({QStringLiteral("fast.jpg"), QStringLiteral("slow.jpg")}));
    struct stat original;
    struct stat mirrored;
    QCOMPARE(::stat(QFile::encodeName(source.filePath(QStringLiteral("slow.jpg"))).constData(), &original), 0);
    QCOMPARE(::stat(QFile::encodeName(folder.filePath(QStringLiteral("slow.jpg"))).constData(), &mirrored), 0);
    QCOMPARE(mirrored.st_size, original.st_size);
    QCOMPARE(mirrored.st_mtim.tv_sec, original.st_mtim.tv_sec);
    QCOMPARE(mirrored.st_mtim.tv_nsec, original.st_mtim.tv_nsec);

    QVERIFY(readFile(folder.filePath(QStringLiteral("fast.jpg"))) == fast);
    // The second time shows that the page cache does not answer for the medium.
    for (int time = 0; time < 2; ++time) {
        QElapsedTimer timer;
        timer.start();
        QVERIFY(readFile(folder.filePath(QStringLiteral("slow.jpg"))) == slow);
        // Ten reads of 4 KiB, each after 0.1 s.
        QVERIFY2(timer.elapsed() >= 1000, qPrintable(QString::number(timer.elapsed())));
    }
}

void TestSlowFs::hungReadWaitsForRelease()
{
    QTemporaryDir source;
    const QByteArray bytes = noise(20000);
    QVERIFY(writeFile(source.filePath(QStringLiteral("hung.jpg")), bytes));
    SlowFolder folder(source.path(), {{QStringLiteral("hung.jpg"), SlowFolder::Speed::hung(8192)}});
    if (!folder.isUp())
        QSKIP(qPrintable(folder.reason()));

    const int fd = ::open(QFile::encodeName(folder.filePath(QStringLiteral("hung.jpg"))).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    // One spare byte lets a read past the end show up: the second read asks for 20001 - 8192 =
    // 11809 bytes and must get 11808.
    QByteArray read(bytes.size() + 1, 0);
    // The bytes before the hang come at once.
    QCOMPARE(::read(fd, read.data(), read.size()), 8192);
    // -1 means the read has not returned. The reader stores its result only after the buffer is
    // filled, so this thread leaves the buffer alone until the value changes. A failed read also
    // gives -1 and ends in the timeout below.
    std::atomic<ssize_t> rest = -1;
    std::thread reader([&] { rest = ::read(fd, read.data() + 8192, read.size() - 8192); });
    // A failing check returns early, and destroying a thread that was not joined would end the
    // process. The release has to come before the join, which would otherwise wait on the hung
    // read; on the passing path it is simply called twice.
    const auto cleanup = qScopeGuard([&] {
        folder.release();
        reader.join();
        ::close(fd);
    });

    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 500) {
        QCOMPARE(rest.load(), -1);
        QTest::qWait(20);
    }
    folder.release();
    QTRY_VERIFY_WITH_TIMEOUT(rest.load() != -1, 10000);
    QCOMPARE(rest.load(), bytes.size() - 8192);
    read.truncate(bytes.size());
    QVERIFY(read == bytes);
}

void TestSlowFs::leavesNothingBehind()
{
    QTemporaryDir source;
    QVERIFY(writeFile(source.filePath(QStringLiteral("hung.jpg")), noise(1000)));
    QString mountPoint;
    int fd = -1;
    // Declared outside the block, so the file is still open while the folder is torn down. If the
    // test leaves before the open, close(-1) merely fails.
    const auto cleanup = qScopeGuard([&] { ::close(fd); });
    {
        SlowFolder folder(source.path(), {{QStringLiteral("hung.jpg"), SlowFolder::Speed::hung()}});
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        mountPoint = folder.path();
        // Shows that the probe does see the server while it runs; without this, the empty list at
        // the end would prove nothing.
        QVERIFY(!unreapedChildren().isEmpty());
        // A file left open must not keep the server alive.
        fd = ::open(QFile::encodeName(folder.filePath(QStringLiteral("hung.jpg"))).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
    }
    QVERIFY(!QFileInfo::exists(mountPoint));
    // exists() is also false for a path that can't be queried, so the mount table is checked as
    // well.
    QVERIFY(!readFile(QStringLiteral("/proc/self/mountinfo")).contains(QFile::encodeName(mountPoint)));
    QCOMPARE(unreapedChildren(), QStringList());
}

QTEST_GUILESS_MAIN(TestSlowFs)
#include "tst_slowfs.moc"
