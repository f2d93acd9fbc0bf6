// The real program in a real window on a private X server.
#include "desktop.h"
#include "jpegfixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <dirent.h>
#include <functional>

namespace {

const QPoint Client(49, 12);
const QPoint FolderButton = Client + QPoint(54, 572);
const QPoint PlayButton = Client + QPoint(140, 572);
const QPoint ExitButton = Client + QPoint(300, 572);
const QPoint SearchField = Client + QPoint(100, 735);
const QPoint SearchButton = Client + QPoint(201, 735);
const QPoint Slider = Client + QPoint(88 + 88, 608 + 16);
const QPoint InTheBox(344 + 20, 40 + 20); // client coordinates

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

// Every file below the folders with its size and time, to see what changed.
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
    entries.sort();
    return entries;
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
        const auto releaseOnSlider = [&] { return desktop.click(Slider, 3); };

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

    // Folder choice, search, a slideshow step, an error report and the exit
    // with an empty home: nothing may be created or changed anywhere.
    void writesNothing()
    {
        QTemporaryDir home, pictures, broken;
        addPicture(pictures.path(), QStringLiteral("rot.jpg"), Qt::red);
        addPicture(pictures.path(), QStringLiteral("blau.jpg"), Qt::blue);
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(broken.path() + "/kaputt.jpg"), "kein Bild"));
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = home.path() + u'/' + QString::fromLatin1(name);
            QVERIFY(QDir().mkdir(dir));
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QString::fromLatin1(name), dir);
        }
        const QStringList folders = {home.path(), pictures.path(), broken.path()};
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

private:
    // Through Qt's own dialog, whose path field has the focus; true once it closed.
    bool chooseFolder(Desktop &desktop, const QString &folder)
    {
        const QString title = QStringLiteral("ein Verzeichnis");
        // A click right after the window appeared may come before it takes input.
        if (!desktop.click(FolderButton))
            return false;
        QString dialog = desktop.findWindow(title, 3000);
        if (dialog.isEmpty() && (!desktop.click(FolderButton) || (dialog = desktop.findWindow(title)).isEmpty()))
            return false;
        if (!desktop.waitForFocus(dialog))
            return false;
        // Keys can get lost on a busy machine, and a completion list may take
        // a Return: type again until the dialog has gone.
        for (int tries = 0; tries < 3; ++tries) {
            if (!desktop.xdotool({"key", "ctrl+a"}) || !desktop.xdotool({"type", "--delay", "20", folder})
                || !desktop.xdotool({"key", "Return"}))
                return false;
            if (desktop.waitUntilGone(title, 5000))
                return true;
        }
        return false;
    }

    bool waitForAnyColour(Desktop &desktop, const QString &window, const QList<QColor> &colours)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            const QRgb pixel = desktop.grab(window).pixel(InTheBox);
            if (std::any_of(colours.begin(), colours.end(), [&](QColor c) { return near(pixel, c); }))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    bool waitForColour(Desktop &desktop, const QString &window, QColor colour)
    {
        return waitForAnyColour(desktop, window, {colour});
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
