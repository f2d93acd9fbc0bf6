// SPDX-License-Identifier: MIT
// The real folder chooser, driven with real keys and clicks: whatever its
// keys, buttons, context menu and drag and drop offer, the folders it shows
// stay as they are; it chooses what its field names; and it is Qt's own
// dialog whatever the desktop's theme, writing nothing anywhere.
#include "desktop.h"
#include "jpegfixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>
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

// Opens the chooser from the viewer's window; the dialog's id, or an empty
// string.
QString openChooser(Desktop &desktop)
{
    if (!desktop.click(FolderButton))
        return {};
    QString dialog = desktop.findWindow(Title, 3000);
    if (dialog.isEmpty()) { // a click right after start may come too early
        if (!desktop.click(FolderButton))
            return {};
        dialog = desktop.findWindow(Title);
    }
    return !dialog.isEmpty() && desktop.waitForFocus(dialog) ? dialog : QString();
}

// The folder the viewer has made its current directory: the process itself
// stays in "/", the folder is held as a handle; where it holds several, the
// chosen one if it is among them.
QString currentDirectory(QProcess &viewer, const QString &chosen)
{
    QString found;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(viewer.processId()));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (QFileInfo(target).isDir() && target != u'/' && (found.isEmpty() || target == chosen))
            found = target;
    }
    return found;
}

// X gives each client its own range of window ids; Xvfb leaves the client
// the low 21 bits.
bool sameClient(const QString &window, const QString &other)
{
    return window.toULongLong() >> 21 == other.toULongLong() >> 21;
}

// Presses on from, moves in steps to to (past the drag distance), lets go.
bool drag(Desktop &desktop, QPoint from, QPoint to)
{
    if (!desktop.xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"})
        || !desktop.waitUntilSettled())
        return false;
    for (int step = 1; step <= 10; ++step) {
        const QPoint p = from + (to - from) * step / 10 + QPoint(0, step == 10 ? 0 : 1);
        if (!desktop.xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())})
            || !desktop.waitUntilSettled())
            return false;
    }
    return desktop.xdotool({"mouseup", "1"});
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
        const QString dialog = openChooser(desktop);
        QVERIFY(!dialog.isEmpty());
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

    // A drag selects a folder; emptying the field had Qt select the folder
    // shown as well, which stayed selected behind what was typed later and
    // was chosen first.
    void choosesWhatTheFieldNames()
    {
        QTemporaryDir root;
        const QString folder = QFileInfo(root.path()).canonicalFilePath();
        for (const char *name : {"sub1", "sub2", "sub3"})
            QVERIFY(QDir(folder).mkpath(QString::fromLatin1(name)));

        Desktop desktop;
        QVERIFY(desktop.isUp());
        QVERIFY(desktop.startViewer(folder));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(desktop.waitForFocus(window));
        const QString dialog = openChooser(desktop);
        QVERIFY(!dialog.isEmpty());
        const QRect frame = desktop.geometry(dialog);
        const QHash<QString, QPoint> places = dialogLayout(desktop, frame.size(), folder, {"sub1", "sub2", "sub3"});
        QVERIFY2(places.size() == 6, "the dialog's twin did not tell where things are");
        const auto at = [&](const QString &place) { return frame.topLeft() + places.value(place); };
        // As a person would: the dialog completes and selects before the next key.
        const auto send = [&](const QStringList &args) { return desktop.xdotool(args) && desktop.waitUntilSettled(); };
        const auto typeInField = [&](const QString &text, bool clear) {
            return send({"mousemove", QString::number(at("field").x()), QString::number(at("field").y()), "click", "1"})
                   && send({"key", "ctrl+a"}) && (!clear || send({"key", "BackSpace"}))
                   && send({"type", "--delay", "20", text});
        };

        QVERIFY(drag(desktop, at("sub1"), at("sub2")));
        // A folder that is not there: Qt says so in a box of its own, on Choose,
        // or where a slow dialog has greyed Choose already, on Return.
        QString box;
        const auto waitForBox = [&](int ms) {
            for (QDeadlineTimer deadline(ms); !deadline.hasExpired(); QTest::qWait(50)) {
                box = desktop.focus();
                if (box != dialog && desktop.transientFor(box) == dialog)
                    return true;
            }
            return false;
        };
        QVERIFY(typeInField(QStringLiteral("newdir"), true));
        QVERIFY(send({"mousemove", QString::number(at("choose").x()), QString::number(at("choose").y()), "click", "1"}));
        if (!waitForBox(3000)) {
            QVERIFY(send({"key", "Return"}));
            QVERIFY2(waitForBox(20000), "no box said that the folder is not there");
        }
        QVERIFY(send({"key", "Return"}));
        for (QDeadlineTimer deadline(20000); desktop.focus() == box && !deadline.hasExpired();)
            QTest::qWait(50);
        QVERIFY(desktop.focus() != box);
        // Without a window manager the keyboard does not come back to the
        // dialog by itself: a click in the field brings it. Return takes the
        // completion the list offers.
        QVERIFY(typeInField(QStringLiteral("sub2"), true));
        QVERIFY(!desktop.findPopup().isEmpty());
        QVERIFY(desktop.xdotool({"key", "Return"}));
        QVERIFY(typeInField(QStringLiteral("sub2"), false));
        // The first click may only close the completion list.
        for (int clicks = 0; clicks < 3 && !desktop.waitUntilGone(Title, 0); ++clicks) {
            QVERIFY(desktop.click(at("choose")));
            desktop.waitUntilGone(Title, 3000);
        }
        QVERIFY(desktop.waitUntilGone(Title, 0));
        const QString chosen = folder + QStringLiteral("/sub2");
        for (QDeadlineTimer deadline(20000); currentDirectory(desktop.viewer(), chosen) != chosen && !deadline.hasExpired();)
            QTest::qWait(50);
        QCOMPARE(currentDirectory(desktop.viewer(), chosen), chosen);
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }

    void ownDialogWritesNothing_data()
    {
        QTest::addColumn<QString>("path");  // "@" stands for the start folder's bin
        QTest::addColumn<QString>("theme");
        QTest::newRow("PATH with an empty entry") << "/usr/bin:/bin:" << "";
        QTest::newRow("PATH with .") << ".:/usr/bin:/bin" << "";
        QTest::newRow("PATH with a relative folder") << "bin:/usr/bin:/bin" << "";
        QTest::newRow("only relative entries") << ":bin" << "";
        QTest::newRow("GTK theme") << ":/usr/bin:/bin" << "gtk3";
        QTest::newRow("portal theme") << ":/usr/bin:/bin" << "xdgdesktopportal";
    }
    // Without a session bus named, Qt's and GLib's bus clients start
    // dbus-launch through PATH; a desktop's theme would bring its own dialog.
    // A dbus-launch in the picture folder never runs, the dialog is Qt's own,
    // and the home folder, the runtime folder and the pictures stay as they are.
    void ownDialogWritesNothing()
    {
        QFETCH(QString, path);
        QFETCH(QString, theme);
        QTemporaryDir pictures, home, runtime, marks;
        const QString folder = pictures.path();
        QVERIFY(QDir(folder).mkpath(QStringLiteral("Urlaub")) && QDir(folder).mkpath(QStringLiteral("bin")));
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(Qt::red);
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(folder + QStringLiteral("/Urlaub/bild.jpg")),
                                        JpegFixtures::encode(image)));
        const QString ran = marks.filePath(QStringLiteral("ran"));
        for (const QString &place : {folder, folder + QStringLiteral("/bin")}) {
            QFile program(place + QStringLiteral("/dbus-launch"));
            QVERIFY(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(ran) + "'\nsleep 5\n");
            program.close();
            QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
        }
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QStringList folders{folder, home.path(), runtime.path()};
        const QStringList before = snapshot(folders);

        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), path);
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), theme);
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), QString()); // removed
        Desktop desktop;
        QVERIFY(desktop.isUp());
        QVERIFY(desktop.startViewer(folder, env));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(desktop.waitForFocus(window));
        const QString dialog = openChooser(desktop);
        QVERIFY(!dialog.isEmpty());
        QVERIFY2(sameClient(dialog, window), "the dialog is another program's");
        // Its path field has the focus: a full path and Return choose.
        bool gone = false;
        for (int tries = 0; tries < 3 && !gone; ++tries) {
            QVERIFY(desktop.xdotool({"key", "ctrl+a"}));
            QVERIFY(desktop.xdotool({"type", "--delay", "20", folder + QStringLiteral("/Urlaub")}));
            QVERIFY(desktop.xdotool({"key", "Return"}));
            gone = desktop.waitUntilGone(Title, 5000);
        }
        QVERIFY(gone);
        const QString chosen = QFileInfo(folder + QStringLiteral("/Urlaub")).canonicalFilePath();
        for (QDeadlineTimer deadline(20000); currentDirectory(desktop.viewer(), chosen) != chosen && !deadline.hasExpired();)
            QTest::qWait(50);
        QCOMPARE(currentDirectory(desktop.viewer(), chosen), chosen);
        QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
        QVERIFY2(!QFile::exists(ran), "a dbus-launch of the picture folder ran");
        QCOMPARE(snapshot(folders), before);
    }

private:
    // Types a new name into the editor a rename would open, and confirms it.
    static bool rename(Desktop &desktop)
    {
        return desktop.xdotool({"type", "--delay", "20", "Umbenannt"}) && desktop.xdotool({"key", "Return"});
    }
};

QTEST_GUILESS_MAIN(TestFolderChooser)
#include "tst_folderchooser.moc"
