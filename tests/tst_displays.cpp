// SPDX-License-Identifier: MIT
// The real program on the displays of today's desktops: its window class as
// its desktop entry names it, a screen of twice the density, and Wayland
// desktops with and without XWayland.
#include "desktop.h"
#include "jpegfixtures.h"
#include "weston.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>

namespace {

const QPoint Client(49, 12);
const QSize ClientSize(1200, 769);

// The two colours of a 2 × 2 checker stay apart through JPEG coding.
const QColor Dark(40, 40, 160);
const QColor Light(230, 200, 60);

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
           && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Why the checker is not shown as four flat squares of side `side` at `at`,
// each of one colour with no blend into its neighbours; empty when it is.
QString checkerProblem(const QImage &shot, QPoint at, int side)
{
    if (!shot.rect().contains(QRect(at, QSize(2 * side, 2 * side))))
        return QStringLiteral("grab of %1 x %2").arg(shot.width()).arg(shot.height());
    QRgb colour[2][2];
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            const QPoint corner = at + QPoint(qx * side, qy * side);
            colour[qy][qx] = shot.pixel(corner);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    if (shot.pixel(corner + QPoint(x, y)) != colour[qy][qx])
                        return QStringLiteral("pixel %1, %2 of square %3, %4 is #%5, not #%6")
                            .arg(x).arg(y).arg(qx).arg(qy)
                            .arg(shot.pixel(corner + QPoint(x, y)) & RGB_MASK, 6, 16, QChar(u'0'))
                            .arg(colour[qy][qx] & RGB_MASK, 6, 16, QChar(u'0'));
        }
    if (!near(colour[0][0], Dark.rgb(), 12) || !near(colour[1][1], Dark.rgb(), 12) || !near(colour[0][1], Light.rgb(), 12)
        || !near(colour[1][0], Light.rgb(), 12))
        return QStringLiteral("not the checker's colours");
    return {};
}

// Where `part` shows in `whole`, pixel for pixel; (-1, -1) when nowhere.
QPoint locate(const QImage &whole, const QImage &part)
{
    const QImage w = whole.convertToFormat(QImage::Format_RGB32);
    const QImage p = part.convertToFormat(QImage::Format_RGB32);
    if (p.isNull() || w.width() < p.width() || w.height() < p.height())
        return {-1, -1};
    // Rows of one colour match in many places: start with the most varied one.
    int key = 0, keyColours = 0;
    for (int y = 0; y < p.height(); ++y) {
        QSet<QRgb> colours;
        for (int x = 0; x < p.width(); ++x)
            colours.insert(p.pixel(x, y));
        if (colours.size() > keyColours) {
            key = y;
            keyColours = colours.size();
        }
    }
    const auto rowMatches = [&](int x, int y, int row) {
        return std::memcmp(w.constScanLine(y + row) + 4 * x, p.constScanLine(row), 4 * size_t(p.width())) == 0;
    };
    for (int y = 0; y + p.height() <= w.height(); ++y)
        for (int x = 0; x + p.width() <= w.width(); ++x) {
            if (!rowMatches(x, y, key))
                continue;
            int row = 0;
            while (row < p.height() && rowMatches(x, y, row))
                ++row;
            if (row == p.height())
                return {x, y};
        }
    return {-1, -1};
}

// Whether a window manager put the window's outer edge at `at`: the frame
// window that holds the client there, less a shadow that the manager may draw
// alike on every side of it.
bool placedAt(QPoint frame, QPoint client, QPoint at)
{
    const int shadow = at.x() - frame.x();
    return shadow >= 0 && at.y() - frame.y() == shadow && client.x() - frame.x() >= shadow
           && client.y() - frame.y() >= shadow;
}

QString desktopEntryKey(const QString &key)
{
    QSettings entry(QStringLiteral(DESKTOP_ENTRY), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    return entry.value(key).toString();
}

} // namespace

class TestDisplays : public QObject
{
    Q_OBJECT
private slots:
    // On X11 the desktop finds the entry, with its name and icon, by the
    // window's class.
    void windowClassMatchesTheEntry()
    {
        Desktop desktop;
        QVERIFY(desktop.isUp());
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        const QString startupClass = desktopEntryKey(QStringLiteral("StartupWMClass"));
        QVERIFY(!startupClass.isEmpty());
        QCOMPARE(desktop.windowClass(window), startupClass);
        QVERIFY(desktop.close(window));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // The whole window is enlarged as one, the picture by repeating its
    // pixels: a 2 × 2 checker fitted into the box (300 × 300 a square) shows
    // as four flat squares of 600 × 600 screen pixels.
    void doubleDensityEnlargesWithoutBlending()
    {
        QTemporaryDir pictures;
        QImage checker(2, 2, QImage::Format_RGB888);
        checker.setPixelColor(0, 0, Dark);
        checker.setPixelColor(1, 1, Dark);
        checker.setPixelColor(1, 0, Light);
        checker.setPixelColor(0, 1, Light);
        JpegFixtures::Options options;
        options.quality = 100;
        options.hSampling = options.vSampling = 1; // no colour shared between pixels
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(pictures.filePath(QStringLiteral("schach.jpg"))),
                                        JpegFixtures::encode(checker, options)));

        // Room for the window at 98, 24 with 2400 × 1538 pixels.
        Desktop desktop(QSize(2600, 1600));
        QVERIFY(desktop.isUp());
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        QVERIFY(desktop.startViewer(pictures.path(), env));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QCOMPARE(desktop.geometry(window), QRect(2 * Client, 2 * ClientSize));
        // The search with an empty field lists the start folder and shows
        // its first picture.
        QVERIFY(desktop.click(2 * (Client + QPoint(201, 735))));
        const QPoint box(2 * 344, 2 * 40);
        QString problem = QStringLiteral("not shown");
        for (QDeadlineTimer deadline(30000); !problem.isEmpty() && !deadline.hasExpired(); QTest::qWait(100))
            problem = checkerProblem(desktop.grab(window), box, 600);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(desktop.close(window));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    // Qt alone would take Wayland here, where the window cannot be placed.
    // The compositor's own picture of its screen shows where it is: XWayland
    // does not always learn where the compositor put its windows.
    void xwaylandComesFirst()
    {
        QVERIFY(weston().isUp());
        Desktop desktop(weston().xDisplay());
        QVERIFY(desktop.startViewer(QDir::tempPath(), weston().clientEnvironment()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        const QRect client = desktop.geometry(window);
        QCOMPARE(client.size(), ClientSize);
        // The compositor frames the window a while after it appeared.
        QString problem = QStringLiteral("not on the compositor's screen");
        for (QDeadlineTimer deadline(30000); !problem.isEmpty() && !deadline.hasExpired(); QTest::qWait(100)) {
            const QPoint inFrame = desktop.geometry(window).topLeft() - desktop.frameGeometry(window).topLeft();
            const QPoint onScreen = locate(weston().screenshot(), desktop.grab(window));
            if (onScreen.x() < 0)
                continue;
            problem = placedAt(onScreen - inFrame, onScreen, Client)
                          ? QString()
                          : QStringLiteral("client at %1, %2; %3, %4 into its frame")
                                .arg(onScreen.x()).arg(onScreen.y()).arg(inFrame.x()).arg(inFrame.y());
        }
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(desktop.close(window));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    void waylandOtherwise_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no X display") << QString() << QString() << QStringList();
        QTest::newRow("X display unreachable") << ":999" << QString() << QStringList();
        QTest::newRow("user's QT_QPA_PLATFORM") << "xwayland" << "wayland" << QStringList();
    }
    // The window opens on Wayland itself, named by the desktop entry.
    void waylandOtherwise()
    {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QFETCH(QStringList, arguments);
        QVERIFY(weston().isUp());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        const QProcessEnvironment session = weston().clientEnvironment();
        for (const QString &key : session.keys())
            env.insert(key, session.value(key));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display == u"xwayland" ? weston().xDisplay() : display);
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // The client's side of the protocol on its standard error.
        env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));

        QProcess viewer; // killed when it goes out of scope
        viewer.setProcessEnvironment(env);
        viewer.setWorkingDirectory(QDir::tempPath());
        viewer.setProcessChannelMode(QProcess::MergedChannels);
        viewer.start(QStringLiteral(WENDORA_BINARY), arguments);
        QVERIFY(viewer.waitForStarted(10000));
        QByteArray protocol;
        // libwayland writes an object as wl_buffer@12, from 1.23 on as wl_buffer#12.
        const QRegularExpression attached(QStringLiteral("\\.attach\\(wl_buffer[@#]\\d"));
        const auto shown = [&] {
            protocol += viewer.readAll();
            return protocol.contains("set_title(\"Fotarion\")") && protocol.contains("set_app_id(\"" WENDORA_APP_ID "\")")
                   && QString::fromLatin1(protocol).contains(attached);
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown() || viewer.state() == QProcess::NotRunning, 30000);
        QVERIFY2(shown(), protocol.right(2000).constData());
        if (display == u"xwayland")
            QVERIFY(Desktop(weston().xDisplay()).findWindow(QStringLiteral("Fotarion"), 0).isEmpty());
        viewer.kill();
        viewer.waitForFinished(10000);
    }

    void toolkitOptionsIgnored_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("-qwindowtitle") << QStringList{"-qwindowtitle", "Anders"};
        QTest::newRow("-qwindowgeometry") << QStringList{"-qwindowgeometry", "500x400+300+300"};
        QTest::newRow("-stylesheet") << QStringList{"-stylesheet", "STYLE"};
        QTest::newRow("-display") << QStringList{"-display", ":987"};
        QTest::newRow("-platform") << QStringList{"-platform", "wayland"};
    }
    // The program takes no options, and passes none on to Qt: the window
    // keeps its caption, place, size and colours, on the display that the
    // environment names.
    void toolkitOptionsIgnored()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir folder;
        QFile style(folder.filePath(QStringLiteral("style.qss")));
        QVERIFY(style.open(QIODevice::WriteOnly));
        style.write("* { background-color: #ff00ff; color: #ff00ff; }");
        style.close();
        arguments.replaceInStrings(QStringLiteral("STYLE"), style.fileName());

        Desktop desktop;
        QVERIFY(desktop.isUp());
        QVERIFY(desktop.startViewer(folder.path(), {}, arguments));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QCOMPARE(desktop.geometry(window), QRect(Client, ClientSize));
        // Painted once its background is not the black of a fresh window.
        const QImage shot = desktop.waitForScreen(window, [](const QImage &image) {
            return !near(image.pixel(5, 5), qRgb(0, 0, 0), 8);
        });
        QVERIFY(!shot.isNull());
        int magenta = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                magenta += near(shot.pixel(x, y), qRgb(255, 0, 255), 8);
        QCOMPARE(magenta, 0);
        QVERIFY(desktop.click(Client + QPoint(300, 572)));
        QCOMPARE(desktop.waitForExit(), 0);
    }

private:
    // One compositor for the tests that need it, started by the first.
    Weston &weston()
    {
        if (!m_weston)
            m_weston = std::make_unique<Weston>();
        return *m_weston;
    }

    std::unique_ptr<Weston> m_weston;
};

QTEST_GUILESS_MAIN(TestDisplays)
#include "tst_displays.moc"
