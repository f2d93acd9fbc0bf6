// SPDX-License-Identifier: MIT
// The real program under a tight address-space limit: a picture the budget
// lets in must leave the toolkit room to go on, folder chooser included.
#include "desktop.h"
#include "jpegfixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/resource.h>

#include <thread>

namespace {

const QPoint Client(49, 12);
const QPoint FolderButton = Client + QPoint(54, 572);
const QPoint ExitButton = Client + QPoint(300, 572);
const QPoint SearchButton = Client + QPoint(201, 735);
const QPoint InTheBox(344 + 20, 40 + 20);

// The process's address space in bytes, from /proc; -1 when gone.
qint64 addressSpace(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool isGreen(QRgb pixel)
{
    return qGreen(pixel) > 100 && qRed(pixel) < 60 && qBlue(pixel) < 60;
}

} // namespace

class TestLowMemory : public QObject
{
    Q_OBJECT
private slots:
    // The limit is set on the running viewer, so much above what it takes.
    // A picture of about half of that used to be let in and leave too little
    // for the folder chooser's threads: Qt's file dialog thread ended the
    // program with std::bad_alloc, or it crashed. Shown or refused, the viewer
    // must go on: choose another folder through the real dialog, show its
    // picture or report why not, and end normally.
    void folderChooserAfterALargePicture_data()
    {
        QTest::addColumn<int>("headroomMiB");
        QTest::addColumn<int>("pixelsMiB");
        QTest::addColumn<bool>("shown"); // else shown or refused
        QTest::newRow("48 MiB, half taken") << 48 << 21 << false;
        QTest::newRow("56 MiB, half taken") << 56 << 25 << false;
        QTest::newRow("64 MiB, half taken") << 64 << 29 << false;
        QTest::newRow("96 MiB, a sixth taken") << 96 << 16 << true;
    }
    void folderChooserAfterALargePicture()
    {
#ifdef WENDORA_SANITIZE
        QSKIP("The sanitizers need far more address space than any limit leaves");
#endif
        QFETCH(int, headroomMiB);
        QFETCH(int, pixelsMiB);
        QFETCH(bool, shown);
        QTemporaryDir start, other;
        const int width = 2000;
        const int height = int((qint64(pixelsMiB) << 20) / (width * 3));
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(start.filePath(QStringLiteral("gross.jpg"))),
                                        JpegFixtures::encode(JpegFixtures::blocks(width, height))));
        QImage green(64, 48, QImage::Format_RGB888);
        green.fill(Qt::green);
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(other.filePath(QStringLiteral("klein.jpg"))),
                                        JpegFixtures::encode(green)));

        Desktop desktop;
        QVERIFY(desktop.isUp());
        QVERIFY(desktop.startViewer(start.path()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        const QImage empty = desktop.grab(window);
        QVERIFY(!empty.isNull());
        const qint64 pid = desktop.viewer().processId();
        const qint64 used = settledAddressSpace(pid);
        QVERIFY(used > 0);
        // The rows were set on two cores; the viewer keeps room for a stack
        // of the toolkit's pool for each core the system has, counted as it
        // counts them.
        const qint64 poolMiB = qMax(0, int(std::thread::hardware_concurrency()) - 2) * 8;
        const rlim_t bound = rlim_t(used + ((qint64(headroomMiB) + poolMiB) << 20));
        const rlimit limit{bound, bound};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_AS, &limit, nullptr), 0);

        QVERIFY(desktop.click(SearchButton));
        const auto changed = [&](const QImage &shot) { return shot.pixel(InTheBox) != empty.pixel(InTheBox); };
        if (shown)
            QVERIFY2(!desktop.waitForScreen(window, changed).isNull(), "the picture is not shown");
        else
            QVERIFY2(shownOrReported(desktop, window, changed), "the picture is neither shown nor refused");

        QVERIFY2(desktop.chooseFolder(FolderButton, other.path()), "the folder chooser did not come and go");
        QVERIFY2(shownOrReported(desktop, window, [](const QImage &shot) { return isGreen(shot.pixel(InTheBox)); }),
                 "the chosen folder's picture is neither shown nor refused");
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

private:
    // Once it stays the same for a moment: the window has settled.
    qint64 settledAddressSpace(qint64 pid)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 last = addressSpace(pid);
        while (clock.elapsed() < 20000) {
            QThread::msleep(300);
            const qint64 now = addressSpace(pid);
            if (now == last)
                return now;
            last = now;
        }
        return -1;
    }

    // Until the window shows what is looked for, or a report is up, which
    // OK then closes; false when the viewer ended or nothing came.
    bool shownOrReported(Desktop &desktop, const QString &window, const std::function<bool(const QImage &)> &seen)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            if (desktop.viewer().state() == QProcess::NotRunning)
                return false;
            const QString report = desktop.findWindow(QStringLiteral("Wendora"), 0);
            if (!report.isEmpty()) {
                return desktop.waitForFocus(report) && desktop.xdotool({"key", "Return"})
                    && desktop.waitUntilGone(QStringLiteral("Wendora"));
            }
            const QImage shot = desktop.grab(window);
            if (!shot.isNull() && seen(shot))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
};

QTEST_GUILESS_MAIN(TestLowMemory)
#include "tst_lowmemory.moc"
