// SPDX-License-Identifier: MIT
// The real program in a real window on a private X server.
#include "desktop.h"
#include "jpegfixtures.h"
#include "slowfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <functional>
#include <sys/stat.h>

namespace {

const QPoint Client(49, 12);
const QPoint FolderButton = Client + QPoint(54, 572);
const QPoint PlayButton = Client + QPoint(140, 572);
const QPoint ExitButton = Client + QPoint(300, 572);
const QPoint SearchField = Client + QPoint(100, 735);
const QPoint SearchButton = Client + QPoint(201, 735);
const QPoint StopButton = Client + QPoint(196, 572);
// In client coordinates:
const QPoint InTheBox(344 + 20, 40 + 20);
const QPoint BoxCorner(344, 40);
const QRect Slider(88, 608, 176, 33);
const QRect SliderCaption(96, 648, 110, 20);
const QRect Seconds(208, 648, 40, 20);
const QRect FolderPath(32, 16, 1160, 20);
const QPoint InPlayButton(128, 560);
const int ListRowX = 300; // right of the names, inside the rows

void addPicture(const QString &folder, const QString &name, QColor colour)
{
    QImage image(64, 48, QImage::Format_RGB888);
    image.fill(colour);
    QVERIFY(JpegFixtures::writeFile(QFile::encodeName(folder + u'/' + name), JpegFixtures::encode(image)));
}

bool near(QRgb a, QColor b)
{
    return qAbs(qRed(a) - b.red()) < 8 && qAbs(qGreen(a) - b.green()) < 8 && qAbs(qBlue(a) - b.blue()) < 8;
}

// The names in the folder in the order the directory gives them, as the
// viewer lists them.
QStringList directoryOrder(const QString &folder)
{
    QStringList names;
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names << name;
    }
    closedir(dir);
    return names;
}

int luma(QRgb p)
{
    return (qRed(p) * 11 + qGreen(p) * 16 + qBlue(p) * 5) / 32;
}

// Whether something is drawn at the point of a window grab, not the plain
// window background (its top-left corner shows that).
bool ink(const QImage &shot, int x, int y)
{
    return qAbs(luma(shot.pixel(x, y)) - luma(shot.pixel(2, 2))) > 24;
}

bool inkIn(const QImage &shot, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (ink(shot, x, y))
                return true;
    return false;
}

// Where drawing ends on the right within the area; -1 for none.
int rightmostInk(const QImage &shot, const QRect &area)
{
    for (int x = area.right(); x >= area.left(); --x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (ink(shot, x, y))
                return x;
    return -1;
}

// The slider's position as the screen shows it: the tick nearest to the
// middle of the thumb, which alone reaches above the channel. -1 when no
// slider is to be seen.
int sliderValue(const QImage &shot)
{
    int left = -1, right = -1;
    for (int x = Slider.left(); x <= Slider.right(); ++x)
        if (inkIn(shot, QRect(x, Slider.top(), 1, 8))) {
            if (left < 0)
                left = x;
            right = x;
        }
    QList<int> ticks;
    for (int x = Slider.left(); x <= Slider.right(); ++x)
        if (ink(shot, x, Slider.bottom() - 3) && (ticks.isEmpty() || ticks.last() < x - 1))
            ticks << x;
    if (left < 0 || ticks.size() != 9)
        return -1;
    const int middle = (left + right) / 2;
    const auto nearest = std::min_element(ticks.begin(), ticks.end(),
                                          [&](int a, int b) { return qAbs(a - middle) < qAbs(b - middle); });
    return 2 + int(nearest - ticks.begin());
}

// The rows of the list drawn in the selection colour, as top and bottom;
// an empty range when no entry is.
QPair<int, int> selectedBand(const QImage &shot)
{
    int top = -1, bottom = -2;
    for (int y = 40; y < 40 + 496; ++y) {
        const QRgb p = shot.pixel(ListRowX, y);
        if (qBlue(p) > qRed(p) + 60) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    return {top, bottom};
}

// The push buttons of a dialog's grab, left to right: the frames of wide
// things in its lower half.
QList<QRect> buttonsIn(const QImage &shot)
{
    QList<QRect> buttons;
    for (int y = shot.height() / 2; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width();) {
            int end = x;
            while (end < shot.width() && ink(shot, end, y))
                ++end;
            if (end - x >= 60) {
                const QRect run(x, y, end - x, 1);
                auto same = std::find_if(buttons.begin(), buttons.end(), [&](const QRect &b) {
                    return b.left() < run.right() && run.left() < b.right();
                });
                if (same == buttons.end())
                    buttons << run;
                else
                    *same |= run;
            }
            x = end + 1;
        }
    }
    std::sort(buttons.begin(), buttons.end(), [](const QRect &a, const QRect &b) { return a.left() < b.left(); });
    return buttons;
}

// Count one-colour pictures named bild0.jpg, bild1.jpg, … in the folder;
// their colours in the order the viewer lists them.
QList<QColor> addPictures(const QString &folder, int count)
{
    const QList<QColor> colours = QList<QColor>{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta, Qt::cyan}.mid(0, count);
    for (int i = 0; i < colours.size(); ++i)
        addPicture(folder, QStringLiteral("bild%1.jpg").arg(i), colours[i]);
    QList<QColor> listed;
    for (const QString &name : directoryOrder(folder))
        listed << colours.value(name.mid(4, 1).toInt());
    return listed;
}

// Makes the entry at that place of the list a file that is no picture.
void breakEntry(const QString &folder, int entry)
{
    const QString name = directoryOrder(folder).value(entry);
    QVERIFY(JpegFixtures::writeFile(QFile::encodeName(folder + u'/' + name), "kein Bild"));
}

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT
private slots:
    void windowAppearsAndEnds_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("exit button") << false;
        QTest::newRow("close box") << true;
    }
    void windowAppearsAndEnds()
    {
        QFETCH(bool, closeBox);
        Desktop desktop;
        QVERIFY(desktop.isUp());
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QCOMPARE(desktop.geometry(window), QRect(Client, QSize(1200, 769)));
        if (closeBox)
            QVERIFY(desktop.close(window));
        else
            QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    void chosenFolderShowsItsFirstPicture()
    {
        QTemporaryDir pictures;
        addPicture(pictures.path(), QStringLiteral("rot.jpg"), Qt::red);
        Desktop desktop;
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(chooseFolder(desktop, pictures.path()));
        QVERIFY(waitForColour(desktop, window, Qt::red));
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // The picture a search shows first is read while the program starts:
    // rewritten after that, it shows as it is at the search.
    void firstSearchShowsTheFileAsItIsThen()
    {
        QTemporaryDir pictures;
        addPicture(pictures.path(), QStringLiteral("bild.jpg"), Qt::red);
        Desktop desktop;
        QVERIFY(desktop.startViewer(pictures.path()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(desktop.waitForFocus(window));
        addPicture(pictures.path(), QStringLiteral("bild.jpg"), Qt::blue);
        QVERIFY(desktop.click(SearchButton));
        QVERIFY(waitForColour(desktop, window, Qt::blue));
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // The times of the steps, as the screen shows them: a step must not come
    // much before its time; late ones are allowed for a busy machine.
    void slideshowKeepsTime()
    {
        QTemporaryDir pictures;
        const QList<QColor> colours = {Qt::red, Qt::green, Qt::blue, Qt::yellow,
                                       Qt::cyan, Qt::magenta, Qt::white, Qt::darkBlue};
        for (int i = 0; i < colours.size(); ++i)
            addPicture(pictures.path(), QStringLiteral("bild%1.jpg").arg(i), colours[i]);
        Desktop desktop;
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(chooseFolder(desktop, pictures.path()));
        const QStringList order = directoryOrder(pictures.path());
        const auto colourOf = [&](int entry) { return colours[order[entry].mid(4, 1).toInt()]; };
        QVERIFY(waitForColour(desktop, window, colourOf(0)));
        PixelWatch watch(desktop, window, InTheBox);

        int entry = 0;
        qint64 step = 0;
        // The next entry shows up soon after the action: well before the tick
        // that would bring it without one.
        const auto stepAtOnce = [&](const std::function<bool()> &action, int interval) {
            const qint64 start = PixelWatch::now();
            if (!action())
                return QStringLiteral("the action failed");
            step = watch.waitFor(colourOf(++entry), start);
            if (step < 0 || step - start > interval / 2)
                return QStringLiteral("entry %1 came %2 ms after the action").arg(entry).arg(step < 0 ? -1 : step - start);
            return QString();
        };
        const auto stepOnTime = [&](int interval) {
            const qint64 previous = step;
            step = watch.waitFor(colourOf(++entry), previous);
            if (step < 0 || step - previous < interval - 400 || step - previous > interval + 5000)
                return QStringLiteral("entry %1 came %2 ms after the one before, not %3 ms")
                    .arg(entry).arg(step < 0 ? -1 : step - previous).arg(interval);
            return QString();
        };
        const auto releaseOnSlider = [&] { return desktop.click(Client + Slider.center(), 3); };

        // Play: one step at once, then one every 2 s.
        QCOMPARE(stepAtOnce([&] { return desktop.click(PlayButton); }, 2000), QString());
        QCOMPARE(stepOnTime(2000), QString());
        // A release on the slider restarts the show, also when the slider did not move.
        QCOMPARE(stepAtOnce(releaseOnSlider, 2000), QString());
        QCOMPARE(stepOnTime(2000), QString());
        // Keys move the slider (it has the focus from the click) but apply nothing;
        // the next release applies 3 s.
        QVERIFY(desktop.xdotool({"key", "Right"}));
        QCOMPARE(stepAtOnce(releaseOnSlider, 2000), QString());
        QCOMPARE(stepOnTime(3000), QString());
        QCOMPARE(stepAtOnce(releaseOnSlider, 3000), QString());

        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    void abortInTheReportEndsWithZero()
    {
        QTemporaryDir pictures;
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(pictures.path() + "/kaputt.jpg"), "kein Bild"));
        Desktop desktop;
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        QVERIFY(!desktop.findWindow(QStringLiteral("Fotarion")).isEmpty());
        QVERIFY(chooseFolder(desktop, pictures.path()));
        const QString report = desktop.findWindow(QStringLiteral("Wendora"));
        QVERIFY(!report.isEmpty());
        QVERIFY(desktop.waitForFocus(report));
        // OK has the focus; Tab goes to Abort.
        QVERIFY(desktop.xdotool({"key", "Tab", "space"}));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // The program ends at once while the next picture is read ahead from a
    // slow medium: it does not wait for the read.
    // The end comes while a worker is inside a decode of a slow file: the
    // decode ahead of the next entry, or the load of an entry chosen beyond
    // it, which is split over the cores. The process ends with 0 long before
    // the file could be read.
    void endsWhileReadingAhead_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("exit button") << "exit" << false;
        QTest::newRow("close box") << "close" << false;
        QTest::newRow("Abort in a report") << "abort" << false;
        QTest::newRow("exit button, chosen entry") << "exit" << true;
        QTest::newRow("close box, chosen entry") << "close" << true;
    }
    void endsWhileReadingAhead()
    {
        QFETCH(QString, how);
        QFETCH(bool, chosen);
        QTemporaryDir source;
        if (how == "abort")
            QVERIFY(JpegFixtures::writeFile(QFile::encodeName(source.path() + "/a.jpg"), "kein Bild"));
        else
            addPicture(source.path(), QStringLiteral("a.jpg"), Qt::red);
        const QByteArray slow = JpegFixtures::encode(JpegFixtures::noise(900, 700), {.quality = 95});
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(source.path() + "/b.jpg"), slow));
        // Two million pixels and more, of one scan: split.
        const QByteArray large = JpegFixtures::encode(JpegFixtures::noise(2000, 1100), {.quality = 95});
        if (chosen)
            QVERIFY(JpegFixtures::writeFile(QFile::encodeName(source.path() + "/c.jpg"), large));
        const int bytesPerRead = 4096;
        const qint64 readMs = slow.size() / bytesPerRead * 100;
        const SlowFolder::Speed speed = SlowFolder::Speed::slow(bytesPerRead, std::chrono::milliseconds(100));
        SlowFolder folder(source.path(), {{QStringLiteral("b.jpg"), speed}, {QStringLiteral("c.jpg"), speed}});
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));

        Desktop desktop;
        QVERIFY(desktop.startViewer(folder.path()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        // An empty search lists the start folder; the load of a.jpg ends
        // with the read of b.jpg started.
        QVERIFY(desktop.click(SearchButton));
        QString report;
        if (how == "abort") {
            report = desktop.findWindow(QStringLiteral("Wendora"));
            QVERIFY(!report.isEmpty());
            QVERIFY(desktop.waitForFocus(report));
        } else {
            QVERIFY(waitForColour(desktop, window, Qt::red));
        }
        if (chosen) {
            const QImage shown = waitForScreen(desktop, window, [](const QImage &shot) { return selectedBand(shot).first >= 0; });
            QVERIFY(!shown.isNull());
            const auto [top, bottom] = selectedBand(shown);
            QVERIFY(desktop.click(Client + QPoint(ListRowX, top + 2 * (bottom - top + 1) + (bottom - top + 1) / 2)));
            QTRY_VERIFY_WITH_TIMEOUT(folder.opens(QStringLiteral("c.jpg")) > 0, 20000);
        }
        QElapsedTimer clock;
        clock.start();
        if (how == "exit")
            QVERIFY(desktop.click(ExitButton));
        else if (how == "close")
            QVERIFY(desktop.close(window));
        else
            QVERIFY(desktop.xdotool({"key", "Tab", "space"})); // OK has the focus; Tab goes to Abort
        QCOMPARE(desktop.waitForExit(int(readMs)), 0);
        qInfo("ended %lld ms after the %s; b.jpg takes %lld ms to read", clock.elapsed(), qPrintable(how), readMs);
    }

    // Folder choice, search, a slideshow step, an error report and the exit
    // with an empty home: nothing may be created or changed anywhere. Also
    // from a plain environment, with no XDG folders named: Qt would make
    // itself a runtime folder in the temporary folder then, whether or not
    // others may enter the home folder.
    void writesNothing_data()
    {
        QTest::addColumn<bool>("xdgFolders");
        QTest::addColumn<int>("homeMode");
        QTest::newRow("XDG folders") << true << 0700;
        QTest::newRow("no XDG_RUNTIME_DIR, private home") << false << 0700;
        QTest::newRow("no XDG_RUNTIME_DIR, home open to others") << false << 0755;
    }
    void writesNothing()
    {
        QFETCH(bool, xdgFolders);
        QFETCH(int, homeMode);
        QTemporaryDir home, pictures, broken, temporary;
        QCOMPARE(::chmod(QFile::encodeName(home.path()).constData(), mode_t(homeMode)), 0);
        addPicture(pictures.path(), QStringLiteral("rot.jpg"), Qt::red);
        addPicture(pictures.path(), QStringLiteral("blau.jpg"), Qt::blue);
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(broken.path() + "/kaputt.jpg"), "kein Bild"));
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("TMPDIR"), temporary.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.path() + u'/' + QString::fromLatin1(name);
            if (xdgFolders) {
                QVERIFY(QDir().mkdir(dir));
                QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
            env.insert(QString::fromLatin1(name), xdgFolders ? dir : QString()); // empty: unset
        }
        if (!xdgFolders)
            for (const char *name : {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                                     "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORMTHEME"})
                env.insert(QString::fromLatin1(name), QString());
        // With no session bus named, the bus library would run dbus-launch,
        // which starts a bus and writes its address under the home folder:
        // this one writes there as that one does, wherever it is installed.
        QTemporaryDir tools;
        const QString launcher = tools.filePath(QStringLiteral("dbus-launch"));
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(launcher),
                                        "#!/bin/sh\nmkdir -p \"$HOME/.dbus/session-bus\"\nexit 1\n"));
        QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        env.insert(QStringLiteral("PATH"), tools.path() + u':' + qEnvironmentVariable("PATH"));
        const QStringList folders = {home.path(), pictures.path(), broken.path(), temporary.path()};
        const QStringList before = snapshot(folders);

        Desktop desktop;
        QVERIFY(desktop.startViewer(pictures.path(), env));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(chooseFolder(desktop, pictures.path()));
        QVERIFY(waitForAnyColour(desktop, window, {Qt::red, Qt::blue}));
        QVERIFY(desktop.click(SearchField));
        QVERIFY(desktop.xdotool({"type", "--delay", "20", "rot"}));
        QVERIFY(desktop.click(SearchButton));
        QVERIFY(waitForColour(desktop, window, Qt::red));
        QVERIFY(desktop.xdotool({"key", "--delay", "20", "BackSpace", "BackSpace", "BackSpace"}));
        QVERIFY(desktop.click(SearchButton)); // both again
        const bool redFirst = directoryOrder(pictures.path()).constFirst() == QStringLiteral("rot.jpg");
        QVERIFY(waitForColour(desktop, window, redFirst ? QColor(Qt::red) : QColor(Qt::blue)));
        QVERIFY(desktop.click(PlayButton)); // one step at once
        QVERIFY(waitForColour(desktop, window, redFirst ? QColor(Qt::blue) : QColor(Qt::red)));
        QVERIFY(chooseFolder(desktop, broken.path()));
        const QString report = desktop.findWindow(QStringLiteral("Wendora"));
        QVERIFY(!report.isEmpty());
        QVERIFY(desktop.waitForFocus(report));
        QVERIFY(desktop.xdotool({"key", "Return"}));
        QVERIFY(desktop.waitUntilGone(QStringLiteral("Wendora")));
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);

        QCOMPARE(snapshot(folders), before);
    }

    // The channel shows the selection range, 1 to 10, in the selection colour
    // up to the place of 10; past it the channel is drawn as without a range.
    void sliderShowsItsRange()
    {
        QTemporaryDir pictures;
        const QList<QColor> colour = addPictures(pictures.path(), 3);
        Desktop desktop;
        const QString window = startShow(desktop, pictures.path(), colour);
        QVERIFY(!window.isEmpty());
        QVERIFY(desktop.click(StopButton));
        const QImage shot = desktop.grab(window);
        QCOMPARE(sliderValue(shot), 2);
        // The thumb alone reaches above the channel; the ticks are below it.
        int thumbRight = -1;
        for (int x = Slider.left(); x <= Slider.right(); ++x)
            if (inkIn(shot, QRect(x, Slider.top(), 1, 8)))
                thumbRight = x;
        int lastTick = -1;
        for (int x = Slider.left(); x <= Slider.right(); ++x)
            if (ink(shot, x, Slider.bottom() - 3))
                lastTick = x;
        QVERIFY(thumbRight > 0 && lastTick > thumbRight + 100);
        // The channel's rows: what is drawn between the thumb and the tick of 10.
        const int middle = (thumbRight + lastTick) / 2;
        const QRgb background = shot.pixel(2, 2);
        QList<int> rows;
        for (int y = Slider.top(); y <= Slider.bottom(); ++y)
            if (shot.pixel(middle, y) != background)
                rows << y;
        QVERIFY(!rows.isEmpty() && rows.size() < 12);
        const auto column = [&](int x) {
            QList<QRgb> pixels;
            for (int y : rows)
                pixels << shot.pixel(x, y);
            return pixels;
        };
        const auto blue = [](QRgb p) { return qBlue(p) > qRed(p) + 60; };

        // With the range: from the thumb on 2 (and the shadow some styles
        // give it) to the tick of 10, one highlighted channel.
        const QList<QRgb> range = column(middle);
        QVERIFY(std::all_of(range.begin() + 1, range.end() - 1, blue));
        int inside = thumbRight + 1;
        while (inside < middle && column(inside) != range)
            ++inside;
        QVERIFY2(inside <= thumbRight + 4, qPrintable(QStringLiteral("thumb to %1, channel from %2").arg(thumbRight).arg(inside)));
        for (int x = inside; x < lastTick; ++x)
            QCOMPARE(column(x), range);
        // Without it: past the tick of 10, to the channel's end, its own grey.
        int end = lastTick;
        while (end < Slider.right() && shot.pixel(end + 1, rows[rows.size() / 2]) != background)
            ++end;
        QVERIFY2(end > lastTick + 3, qPrintable(QStringLiteral("channel to %1, tick at %2").arg(end).arg(lastTick)));
        for (int x = lastTick + 2; x < end; ++x) {
            const QList<QRgb> plain = column(x);
            QVERIFY2(std::none_of(plain.begin(), plain.end(), [](QRgb p) { return qAbs(qBlue(p) - qRed(p)) > 20; }),
                     qPrintable(QString::number(x)));
        }
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // A quick click beside the thumb pages by 2 towards it, before the
    // release applies the new interval; no button makes the thumb jump.
    void sliderClickPages()
    {
        QTemporaryDir pictures;
        const QList<QColor> colour = addPictures(pictures.path(), 6);
        Desktop desktop;
        const QString window = startShow(desktop, pictures.path(), colour);
        QVERIFY(!window.isEmpty());
        const QImage two = desktop.grab(window);
        QCOMPARE(sliderValue(two), 2);
        // On a slow machine the show may step once more before it stops.
        QVERIFY(desktop.click(StopButton));

        QElapsedTimer clock;
        clock.start();
        QVERIFY(desktop.click(Client + QPoint(208, Slider.center().y()))); // right of the thumb, mid-height
        // The release restarts the show: the seconds label and a step at once,
        // painted together.
        const QImage four = waitForScreen(desktop, window, [&](const QImage &shot) { return shot.copy(Seconds) != two.copy(Seconds); });
        QVERIFY(!four.isNull());
        QCOMPARE(sliderValue(four), 4);
        const auto shown = std::find_if(colour.begin(), colour.end(), [&](QColor c) { return near(four.pixel(InTheBox), c); });
        const qsizetype step = shown - colour.begin();
        QVERIFY2(step == 2 || step == 3, qPrintable(QStringLiteral("entry %1 after the release").arg(step)));
        QVERIFY(waitForColour(desktop, window, colour[step + 1]));
        QVERIFY2(clock.elapsed() >= 3000 && clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
        // Play sets the seconds label from the slider: it read 4 already.
        QVERIFY(desktop.click(StopButton));
        QVERIFY(desktop.click(PlayButton));
        QVERIFY(waitForColour(desktop, window, colour[step + 2]));
        QCOMPARE(desktop.grab(window).copy(Seconds), four.copy(Seconds));

        // Each click's outcome depends on where the one before left the thumb,
        // so a thumb that moves when it should not shows in the next step.
        struct Click
        {
            QPoint at;
            int button;
            int value;
        };
        const Click clicks[] = {
            {{208, Slider.top() + 3}, 1, 6},    // right of the thumb, near the top edge
            {{100, Slider.bottom() - 3}, 1, 4}, // left of it, near the bottom edge
            {{255, Slider.center().y()}, 2, 4}, // the middle button does not jump to the pointer
            {{208, Slider.center().y()}, 1, 6},
            {{100, Slider.center().y()}, 3, 6}, // nor does the right one
            {{150, Slider.center().y()}, 1, 4},
        };
        for (const Click &click : clicks) {
            QVERIFY(desktop.click(Client + click.at, click.button));
            QVERIFY2(!waitForScreen(desktop, window, [&](const QImage &shot) { return sliderValue(shot) == click.value; }).isNull(),
                     qPrintable(QStringLiteral("%1 at %2,%3: %4").arg(click.button).arg(click.at.x()).arg(click.at.y())
                                    .arg(sliderValue(desktop.grab(window)))));
        }
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // A failing step opens the report; the show steps on behind it.
    void slideshowGoesOnBehindTheReport()
    {
        QTemporaryDir pictures;
        const QList<QColor> colour = addPictures(pictures.path(), 5);
        breakEntry(pictures.path(), 2);
        Desktop desktop;
        const QString window = startShow(desktop, pictures.path(), colour);
        QVERIFY(!window.isEmpty());
        const QString report = desktop.findWindow(QStringLiteral("Wendora"));
        QVERIFY(!report.isEmpty());
        QVERIFY(waitForColour(desktop, window, colour[3]));
        QVERIFY(waitForColour(desktop, window, colour[4]));
        QCOMPARE(desktop.findWindow(QStringLiteral("Wendora"), 0), report);
        QVERIFY(desktop.waitForFocus(report));
        QVERIFY(desktop.xdotool({"key", "Return"}));
        QVERIFY(desktop.waitUntilGone(QStringLiteral("Wendora")));
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // OK left of Abort, OK the default, whatever the desktop's button layout.
    void reportButtonsOnEveryDesktop_data()
    {
        QTest::addColumn<QString>("desktopName");
        QTest::newRow("GNOME") << "GNOME";
        QTest::newRow("KDE") << "KDE";
        QTest::newRow("none") << "";
    }
    void reportButtonsOnEveryDesktop()
    {
        QFETCH(QString, desktopName);
        QTemporaryDir broken;
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(broken.path() + "/kaputt.jpg"), "kein Bild"));
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktopName);
        Desktop desktop;
        QVERIFY(!openListed(desktop, broken.path(), env).isEmpty());
        // Return takes the default, OK: the program goes on, and a search
        // reports the picture again. So does the left button; the right one
        // ends the program.
        for (const QString &answer : QStringList{"Return", "left", "right"}) {
            const QString report = desktop.findWindow(QStringLiteral("Wendora"));
            QVERIFY2(!report.isEmpty(), qPrintable(answer));
            QVERIFY(desktop.waitForFocus(report));
            const QList<QRect> buttons = buttonsIn(desktop.grab(report));
            QCOMPARE(buttons.size(), 2);
            const QPoint origin = desktop.geometry(report).topLeft();
            if (answer == u"Return")
                QVERIFY(desktop.xdotool({"key", "Return"}));
            else
                QVERIFY(desktop.click(origin + (answer == u"left" ? buttons[0] : buttons[1]).center()));
            if (answer == u"right")
                break;
            QVERIFY(desktop.waitUntilGone(QStringLiteral("Wendora")));
            QVERIFY(desktop.click(SearchButton));
        }
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // A step fails while the user works in another program: the report
    // still belongs to the main window.
    void reportBelongsToTheMainWindow()
    {
        QTemporaryDir pictures;
        const QList<QColor> colour = addPictures(pictures.path(), 6);
        breakEntry(pictures.path(), 5);
        Desktop desktop;
        const QString window = startShow(desktop, pictures.path(), colour);
        QVERIFY(!window.isEmpty());
        const QString other = desktop.openOtherProgram(QStringLiteral("Anderes Programm"));
        QVERIFY(!other.isEmpty());
        QVERIFY(desktop.waitForFocus(other));
        QVERIFY2(desktop.findWindow(QStringLiteral("Wendora"), 0).isEmpty(), "the step failed too early");
        const QString report = desktop.findWindow(QStringLiteral("Wendora"));
        QVERIFY(!report.isEmpty());
        QCOMPARE(desktop.transientFor(report), window);
    }

    // The report ends a drag on the slider: after OK the slider is not held
    // any more, so a right-button drag, which a held slider follows, leaves
    // the thumb where the drag ended.
    void reportEndsASliderDrag()
    {
        QTemporaryDir pictures;
        const QList<QColor> colour = addPictures(pictures.path(), 5);
        breakEntry(pictures.path(), 3);
        Desktop desktop;
        const QString window = startShow(desktop, pictures.path(), colour);
        QVERIFY(!window.isEmpty());
        const auto at = [](int x) { return QStringList{QString::number(Client.x() + x), QString::number(Client.y() + Slider.top() + 12)}; };
        QVERIFY(desktop.xdotool(QStringList{"mousemove"} + at(95) + QStringList{"mousedown", "1"}));
        QVERIFY(desktop.xdotool(QStringList{"mousemove"} + at(115)));
        QVERIFY(desktop.xdotool(QStringList{"mousemove"} + at(135)));
        QVERIFY(!waitForScreen(desktop, window, [](const QImage &shot) { return sliderValue(shot) == 4; }).isNull());
        const QString report = desktop.findWindow(QStringLiteral("Wendora"));
        QVERIFY(!report.isEmpty());
        QVERIFY(desktop.xdotool({"mouseup", "1"}));
        QVERIFY(desktop.waitForFocus(report));
        QVERIFY(desktop.xdotool({"key", "Return"}));
        QVERIFY(desktop.waitUntilGone(QStringLiteral("Wendora")));

        QVERIFY(desktop.xdotool(QStringList{"mousemove"} + at(240) + QStringList{"mousedown", "3"}));
        QVERIFY(desktop.xdotool(QStringList{"mousemove"} + at(250)));
        QVERIFY(desktop.xdotool(QStringList{"mousemove"} + at(255) + QStringList{"mouseup", "3"}));
        // A click right of the thumb pages from where it stands.
        QVERIFY(desktop.click(Client + QPoint(250, Slider.center().y())));
        QVERIFY2(!waitForScreen(desktop, window, [](const QImage &shot) { return sliderValue(shot) == 6; }).isNull(),
                 qPrintable(QString::number(sliderValue(desktop.grab(window)))));
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // Only the left button selects; Ctrl keeps the selection; Left and Right
    // move like Up and Down, each showing its picture.
    void listAnswersLikeAListBox()
    {
        QTemporaryDir pictures;
        const QList<QColor> colour = addPictures(pictures.path(), 4);
        Desktop desktop;
        const QString window = openListed(desktop, pictures.path());
        QVERIFY(!window.isEmpty());
        const QImage start = waitForScreen(desktop, window, [&](const QImage &shot) {
            return near(shot.pixel(InTheBox), colour[0]) && selectedBand(shot).first >= 0;
        });
        QVERIFY(!start.isNull());
        const auto [top, bottom] = selectedBand(start);
        const int rowHeight = bottom - top + 1;
        const auto row = [&](int entry) { return Client + QPoint(ListRowX, top + entry * rowHeight + rowHeight / 2); };
        // The entry the screen shows selected, and that its picture is in the box.
        const auto shows = [&](int entry) {
            return !waitForScreen(desktop, window, [&](const QImage &shot) {
                        return near(shot.pixel(InTheBox), colour[entry]) && selectedBand(shot).first == top + entry * rowHeight;
                    }).isNull();
        };

        // The key after each click shows where that click left the selection.
        QVERIFY(desktop.click(row(2), 3));
        QVERIFY(desktop.xdotool({"key", "Down"}));
        QVERIFY(shows(1));
        QVERIFY(desktop.click(row(3), 2));
        QVERIFY(desktop.xdotool({"key", "Down"}));
        QVERIFY(shows(2));
        QVERIFY(desktop.xdotool({"key", "Left"}));
        QVERIFY(shows(1));
        QVERIFY(desktop.xdotool({"key", "Right"}));
        QVERIFY(shows(2));
        // Ctrl+click on the selected entry loads it again (here a new picture)
        // and keeps it selected.
        QImage other(64, 48, QImage::Format_RGB888);
        other.fill(Qt::cyan);
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(pictures.path() + u'/' + directoryOrder(pictures.path())[2]),
                                        JpegFixtures::encode(other)));
        QVERIFY(desktop.xdotool({"mousemove", QString::number(row(2).x()), QString::number(row(2).y()), "keydown", "ctrl",
                                 "click", "1", "keyup", "ctrl"}));
        QVERIFY(!waitForScreen(desktop, window, [&](const QImage &shot) { return near(shot.pixel(InTheBox), Qt::cyan); }).isNull());
        QCOMPARE(selectedBand(desktop.grab(window)).first, top + 2 * rowHeight);
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // A folder chosen without pictures still sets the folder path, so a later
    // search that finds pictures there shows that folder's path.
    void folderPathFollowsAFolderWithoutPictures()
    {
        QTemporaryDir first;
        addPicture(first.path(), QStringLiteral("rot.jpg"), Qt::red);
        const QString second = first.path() + QStringLiteral("/ein-ordner-mit-einem-recht-langen-namen-ohne-bilder");
        QVERIFY(QDir().mkdir(second));
        Desktop desktop;
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(chooseFolder(desktop, first.path()));
        QVERIFY(waitForColour(desktop, window, Qt::red));
        const int firstEnd = rightmostInk(desktop.grab(window), FolderPath);
        QVERIFY(firstEnd > FolderPath.left());
        QVERIFY(chooseFolder(desktop, second));
        QVERIFY(!waitForScreen(desktop, window, [](const QImage &shot) { return !inkIn(shot, FolderPath); }).isNull());
        addPicture(second, QStringLiteral("blau.jpg"), Qt::blue);
        QVERIFY(desktop.click(SearchButton));
        QVERIFY(waitForColour(desktop, window, Qt::blue));
        const int secondEnd = rightmostInk(desktop.grab(window), FolderPath);
        QVERIFY2(secondEnd > firstEnd + 100, qPrintable(QStringLiteral("%1 %2").arg(firstEnd).arg(secondEnd)));
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // A listed folder can be played although its first picture fails, and
    // Play shows the slider and its labels although its own step fails.
    void listedFolderCanBePlayed()
    {
        QTemporaryDir broken;
        for (const char *name : {"/eins.jpg", "/zwei.jpg"})
            QVERIFY(JpegFixtures::writeFile(QFile::encodeName(broken.path() + name), "kein Bild"));
        Desktop desktop;
        const QString window = openListed(desktop, broken.path());
        QVERIFY(!window.isEmpty());
        for (int report = 0; report < 2; ++report) {
            const QString box = desktop.findWindow(QStringLiteral("Wendora"));
            QVERIFY(!box.isEmpty());
            QVERIFY(desktop.waitForFocus(box));
            QVERIFY(desktop.xdotool({"key", "Return"}));
            QVERIFY(desktop.waitUntilGone(QStringLiteral("Wendora")));
            if (report == 0) {
                QVERIFY(!waitForScreen(desktop, window, [](const QImage &shot) {
                            const QRgb p = shot.pixel(InPlayButton);
                            return qGreen(p) > qRed(p) + 40 && qGreen(p) > qBlue(p) + 40;
                        }).isNull());
                QVERIFY(desktop.click(PlayButton));
            }
        }
        QVERIFY(!waitForScreen(desktop, window, [](const QImage &shot) {
                    return sliderValue(shot) == 2 && inkIn(shot, SliderCaption) && inkIn(shot, Seconds);
                }).isNull());
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // 900 × 1 is drawn 800 × 1, and 1 × 900 is drawn 1 × 600.
    void thinPicturesAreDrawn()
    {
        QTemporaryDir pictures;
        for (const QSize size : {QSize(900, 1), QSize(1, 900)}) {
            QImage image(size, QImage::Format_RGB888);
            image.fill(size.width() > 1 ? Qt::red : Qt::blue);
            QVERIFY(JpegFixtures::writeFile(QFile::encodeName(pictures.path() + (size.width() > 1 ? "/breit.jpg" : "/hoch.jpg")),
                                            JpegFixtures::encode(image)));
        }
        Desktop desktop;
        const QString window = openListed(desktop, pictures.path());
        QVERIFY(!window.isEmpty());
        const QStringList order = directoryOrder(pictures.path());
        for (int entry = 0; entry < 2; ++entry) {
            if (entry > 0)
                QVERIFY(desktop.xdotool({"key", "Down"}));
            const bool wide = order[entry] == u"breit.jpg";
            const QColor colour = wide ? Qt::red : Qt::blue;
            const QPoint end = BoxCorner + (wide ? QPoint(799, 0) : QPoint(0, 599));
            const QPoint beside = BoxCorner + (wide ? QPoint(400, 1) : QPoint(1, 300));
            QVERIFY2(!waitForScreen(desktop, window, [&](const QImage &shot) {
                         return near(shot.pixel(BoxCorner), colour) && near(shot.pixel(end), colour)
                             && !near(shot.pixel(beside), colour) && !ink(shot, beside.x(), beside.y());
                     }).isNull(),
                     qPrintable(order[entry]));
        }
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

private:
    // Starts the viewer in the folder and lists its pictures with a search
    // (an empty field lists all); returns its window, or an empty string.
    QString openListed(Desktop &desktop, const QString &folder, const QProcessEnvironment &env = {})
    {
        if (!desktop.startViewer(folder, env))
            return {};
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        if (window.isEmpty() || !desktop.waitForFocus(window) || !desktop.click(SearchButton))
            return {};
        return window;
    }

    // The viewer on a folder of one-colour pictures with the show just
    // started: it shows the second entry. Returns its window.
    QString startShow(Desktop &desktop, const QString &folder, const QList<QColor> &colour)
    {
        const QString window = openListed(desktop, folder);
        if (window.isEmpty() || !waitForColour(desktop, window, colour[0]) || !desktop.click(PlayButton)
            || !waitForColour(desktop, window, colour[1]))
            return {};
        return window;
    }

    QImage waitForScreen(Desktop &desktop, const QString &window, const std::function<bool(const QImage &)> &condition)
    {
        return desktop.waitForScreen(window, condition);
    }

    bool chooseFolder(Desktop &desktop, const QString &folder)
    {
        return desktop.chooseFolder(FolderButton, folder);
    }

    bool waitForAnyColour(Desktop &desktop, const QString &window, const QList<QColor> &colours)
    {
        return !waitForScreen(desktop, window, [&](const QImage &shot) {
                    const QRgb pixel = shot.pixel(InTheBox);
                    return std::any_of(colours.begin(), colours.end(), [&](QColor c) { return near(pixel, c); });
                }).isNull();
    }
    bool waitForColour(Desktop &desktop, const QString &window, QColor colour)
    {
        return waitForAnyColour(desktop, window, {colour});
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
