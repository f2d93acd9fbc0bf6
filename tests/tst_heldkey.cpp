// SPDX-License-Identifier: MIT
// A key held down over a list of big pictures, with real key repeats on a
// private X server: once it is let go, the window soon takes input again.
#include "desktop.h"
#include "jpegfixtures.h"

#include "base/exception.h"
#include "jpeg/picture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <unistd.h>

namespace {

const QPoint Client(49, 12);
const QPoint SearchButton = Client + QPoint(201, 735);
const QPoint SearchField = Client + QPoint(100, 735);
const QPoint FirstEntry = Client + QPoint(100, 50);
const QRect SearchFieldRect(32, 720, 140, 30); // client coordinates
const QPoint InTheBox(344 + 20, 40 + 20);

// Fine patterns everywhere: it decodes about as slowly as a photo.
QImage textured(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[3 * x] = uchar((x ^ y) * 7);
            line[3 * x + 1] = uchar(x * 3 + y);
            line[3 * x + 2] = uchar((x * y) >> 5);
        }
    }
    return image;
}

// Median of a few loads of the file in this process: about what one costs the viewer.
qint64 loadMilliseconds(const QByteArray &path)
{
    std::vector<qint64> times;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        try {
            // As the window shows it.
            Picture::load(path, {QSize(800, 600), true, true});
        } catch (const Exception &) {
            return -1;
        }
        times.push_back(clock.elapsed());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

} // namespace

class TestHeldKey : public QObject
{
    Q_OBJECT
private slots:
    void windowTakesInputSoonAfterTheKeyIsLetGo()
    {
        // 200 entries of one 24 MP picture: more than the repeats of the hold.
        QTemporaryDir pictures;
        const QImage image = textured(6000, 4000);
        const QByteArray first = QFile::encodeName(pictures.filePath(QStringLiteral("bild000.jpg")));
        QVERIFY(JpegFixtures::writeFile(first, JpegFixtures::encode(image)));
        for (int i = 1; i < 200; ++i) {
            const QString name = QStringLiteral("bild%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(::link(first.constData(), QFile::encodeName(pictures.filePath(name)).constData()) == 0);
        }
        const qint64 load = loadMilliseconds(first);
        QVERIFY(load >= 0);

        Desktop desktop;
        QVERIFY(desktop.isUp());
        if (!desktop.repeatsKeys())
            QSKIP("The X server does not repeat held keys");
        QVERIFY(desktop.startViewer(pictures.path()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        // The search lists the start folder and shows its first picture,
        // where the empty box is of one colour.
        QVERIFY(desktop.click(SearchButton));
        QVERIFY(!desktop.waitForScreen(window, [](const QImage &shot) {
            const QImage corner = shot.copy(QRect(InTheBox, QSize(16, 16)));
            for (int y = 0; y < corner.height(); ++y)
                for (int x = 0; x < corner.width(); ++x)
                    if (corner.pixel(x, y) != corner.pixel(0, 0))
                        return true;
            return false;
        }).isNull());
        const QImage field = desktop.grab(window).copy(SearchFieldRect);
        QVERIFY(!field.isNull());
        QVERIFY(desktop.click(FirstEntry)); // the list takes the keys

        QVERIFY(desktop.xdotool({"keydown", "Down"}));
        QThread::sleep(5);
        QVERIFY(desktop.xdotool({"keyup", "Down"}));
        QElapsedTimer sinceRelease;
        sinceRelease.start();
        // Input sent now is handled once the loads the hold caused are done.
        QVERIFY(desktop.click(SearchField));
        QVERIFY(desktop.xdotool({"type", "x"}));
        const int deadline = int(std::max<qint64>(10000, 15 * load));
        const bool taken
            = !desktop.waitForScreen(window, [&](const QImage &shot) { return shot.copy(SearchFieldRect) != field; }, deadline)
                   .isNull();
        const qint64 idle = sinceRelease.elapsed();
        qInfo("Held Down for 5 s over 24 MP pictures: input taken %lld ms after the release; one load takes %lld ms",
              idle, load);
        QVERIFY2(taken, qPrintable(QStringLiteral("no input taken within %1 ms of the release").arg(deadline)));
        QVERIFY(desktop.close(window));
        QCOMPARE(desktop.waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHeldKey)
#include "tst_heldkey.moc"
