// The real folder chooser, driven with real keys and clicks: whatever its
// keys, buttons, context menu and drag and drop offer, the folders it shows
// stay as they are.
#include "desktop.h"
#include "jpegfixtures.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

const QPoint Client(49, 12);
const QPoint FolderButton = Client + QPoint(54, 572);
const QPoint ExitButton = Client + QPoint(300, 572);
const QString Title = QStringLiteral("ein Verzeichnis");

// Centres in the dialog, from a twin of it made with the same Qt on the same
// display: "newfolder", "field", "choose" and the rows of the named entries.
QHash<QString, QPoint> dialogLayout(const Desktop &desktop, QSize size, const QString &folder, const QStringList &names)
{
    QProcess probe;
    probe.setProcessEnvironment(desktop.environment());
    probe.start(QStringLiteral(CHOOSERPROBE_BINARY),
                QStringList{QString::number(size.width()), QString::number(size.height()), folder} + names);
    QHash<QString, QPoint> places;
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return places;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3)
            places.insert(QString::fromUtf8(fields[0]), QPoint(fields[1].toInt(), fields[2].toInt()));
    }
    return places;
}

} // namespace

class TestFolderChooser : public QObject
{
    Q_OBJECT
private slots:
    void changesNothing_data()
    {
        QTest::addColumn<QString>("action");
        for (const char *action : {"Delete key", "F2 rename", "new-folder button", "menu: delete", "menu: rename",
                                   "menu: new folder", "menu: show hidden", "drag onto a folder"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }
    void changesNothing()
    {
        QFETCH(QString, action);
        QTemporaryDir root;
        const QString folder = root.path();
        QVERIFY(QDir(folder).mkpath(QStringLiteral("Urlaub")) && QDir(folder).mkpath(QStringLiteral("Leer")));
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(Qt::red);
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(folder + QStringLiteral("/Urlaub/bild.jpg")),
                                        JpegFixtures::encode(image)));
        const QStringList before = snapshot({folder});

        Desktop desktop;
        QVERIFY(desktop.isUp());
        QVERIFY(desktop.startViewer(folder));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(desktop.waitForFocus(window));
        QVERIFY(desktop.click(FolderButton));
        QString dialog = desktop.findWindow(Title, 3000);
        if (dialog.isEmpty()) { // a click right after start may come too early
            QVERIFY(desktop.click(FolderButton));
            dialog = desktop.findWindow(Title);
        }
        QVERIFY(!dialog.isEmpty());
        QVERIFY(desktop.waitForFocus(dialog));
        const QRect frame = desktop.geometry(dialog);
        const QHash<QString, QPoint> places = dialogLayout(desktop, frame.size(), folder, {"Urlaub", "Leer"});
        QVERIFY2(places.size() == 5, "the dialog's twin did not tell where things are");
        const auto at = [&](const QString &place) { return frame.topLeft() + places.value(place); };

        // The path field has the focus; one step back is the list of folders,
        // where typing "u" selects Urlaub.
        const auto selectInList = [&] { return desktop.xdotool({"key", "shift+Tab", "u"}); };
        // The menu is a window of its own, which takes the keys once it is up.
        const auto openMenu = [&] {
            return desktop.click(at("Urlaub"), 3) && !desktop.findPopup().isEmpty();
        };
        bool sent = false;
        if (action == "Delete key")
            sent = selectInList() && desktop.xdotool({"key", "Delete"});
        else if (action == "F2 rename")
            sent = selectInList() && desktop.xdotool({"key", "F2"}) && rename(desktop);
        else if (action == "new-folder button")
            sent = desktop.click(at("newfolder"));
        else if (action == "menu: delete")
            sent = openMenu() && desktop.xdotool({"key", "d"});
        else if (action == "menu: rename")
            sent = openMenu() && desktop.xdotool({"key", "r"}) && rename(desktop);
        else if (action == "menu: new folder")
            sent = openMenu() && desktop.xdotool({"key", "n"});
        else if (action == "menu: show hidden")
            sent = openMenu() && desktop.xdotool({"key", "h"});
        else
            sent = drag(desktop, at("Urlaub"), at("Leer"));
        QVERIFY(sent);
        // Were a deletion asked for, it would be confirmed.
        if (action.contains(u"elete")) {
            const QString confirmation = desktop.findWindow(QStringLiteral("Delete"), 3000);
            // "y" clicks Yes with a short animation: the box goes after it.
            if (!confirmation.isEmpty())
                QVERIFY(desktop.waitForFocus(confirmation) && desktop.xdotool({"key", "y"})
                        && desktop.waitUntilGone(QStringLiteral("Delete")));
        }

        // Escape ends an edit, a menu, then the dialog; without a window
        // manager the keyboard may not come back to it after a box, so its
        // close box is used too.
        for (int tries = 0; tries < 10 && !desktop.waitUntilGone(Title, 0); ++tries) {
            QVERIFY(desktop.xdotool({"key", "Escape"}));
            if (!desktop.waitUntilGone(Title, 1000))
                desktop.close(dialog);
            desktop.waitUntilGone(Title, 1000);
        }
        QVERIFY(desktop.waitUntilGone(Title, 0));
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
        QCOMPARE(snapshot({folder}), before);
    }

private:
    // Types a new name into the editor a rename would open, and confirms it.
    static bool rename(Desktop &desktop)
    {
        return desktop.xdotool({"type", "--delay", "20", "Umbenannt"}) && desktop.xdotool({"key", "Return"});
    }

    // Presses on from, moves in steps to to (past the drag distance), lets go.
    static bool drag(Desktop &desktop, QPoint from, QPoint to)
    {
        if (!desktop.xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"}))
            return false;
        for (int step = 1; step <= 10; ++step) {
            const QPoint p = from + (to - from) * step / 10 + QPoint(0, step == 10 ? 0 : 1);
            if (!desktop.xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())}))
                return false;
            QThread::msleep(30);
        }
        return desktop.xdotool({"mouseup", "1"});
    }
};

QTEST_GUILESS_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
