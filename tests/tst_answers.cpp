// SPDX-License-Identifier: MIT
// The real program answers while its folder is on a slow medium or one that
// stopped answering: it ends, repaints, shows another entry and shows that it
// waits, long before the medium's call returns.
#include "desktop.h"
#include "jpegfixtures.h"
#include "slowfs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QPoint Client(49, 12);
const QPoint FolderButton = Client + QPoint(54, 572);
const QPoint ExitButton = Client + QPoint(300, 572);
const QPoint SearchButton = Client + QPoint(201, 735);
const QPoint FirstRow = Client + QPoint(300, 48);
// In client coordinates:
const QPoint InTheBox(344 + 20, 40 + 20);
const QPoint InTheList(100, 300); // below the entries
const QPoint InTheField(100, 735);

// Each answer must come within this, and the medium's call takes far longer:
// a read of the slow file takes over a minute, a hung call returns only
// when released.
constexpr int deadline = 20000;
// The busy cursor shows after 300 ms of waiting; this tells that from a few
// seconds, with room for a busy machine.
constexpr int busyDeadline = 2500;

void addPicture(const QString &folder, const QString &name, QColor colour)
{
    QImage image(64, 48, QImage::Format_RGB888);
    image.fill(colour);
    QVERIFY(JpegFixtures::writeFile(QFile::encodeName(folder + u'/' + name), JpegFixtures::encode(image)));
}

// How many threads the process has now.
int threadsOf(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

bool near(QRgb a, QColor b)
{
    return qAbs(qRed(a) - b.red()) < 8 && qAbs(qGreen(a) - b.green()) < 8 && qAbs(qBlue(a) - b.blue()) < 8;
}

} // namespace

class TestAnswers : public QObject
{
    Q_OBJECT
private slots:
    void answersWhilePending_data()
    {
        QTest::addColumn<QString>("medium");
        QTest::addColumn<QString>("action");
        // A folder that stopped answering serves no other entry and no broken
        // one; past the bound of waiting loads, neither does one whose
        // entries hang.
        for (const char *medium : {"slow read", "slow listing", "hung folder", "entries that hang"}) {
            for (const char *action : {"exit button", "close box", "Abort", "expose", "other entry", "busy cursor"}) {
                const bool served = std::strcmp(medium, "hung folder") != 0 && std::strcmp(medium, "entries that hang") != 0;
                if (served || (std::strcmp(action, "Abort") != 0 && std::strcmp(action, "other entry") != 0))
                    QTest::addRow("%s, %s", medium, action) << QString::fromLatin1(medium) << QString::fromLatin1(action);
            }
        }
    }
    void answersWhilePending()
    {
        QFETCH(QString, medium);
        QFETCH(QString, action);
        // Listed by name: a red, b blue, s slow (noise), t1..t6 green.
        QTemporaryDir source;
        addPicture(source.path(), QStringLiteral("a.jpg"), Qt::red);
        addPicture(source.path(), QStringLiteral("b.jpg"), Qt::blue);
        QHash<QString, SlowFolder::Speed> speeds{{QStringLiteral("s.jpg"), SlowFolder::Speed::slow(4096, 400ms)}};
        for (int i = 1; i <= 6; ++i) {
            const QString name = QStringLiteral("t%1.jpg").arg(i);
            addPicture(source.path(), name, Qt::green);
            if (medium == "entries that hang")
                speeds.insert(name, SlowFolder::Speed::hung());
        }
        const QByteArray slow = JpegFixtures::encode(JpegFixtures::noise(900, 700), {.quality = 95});
        QVERIFY(slow.size() / 4096 * 400 > 60000);
        QVERIFY(JpegFixtures::writeFile(QFile::encodeName(source.filePath(QStringLiteral("s.jpg"))), slow));

        Desktop desktop;
        QVERIFY(desktop.isUp());
        // Gone before the viewer: its calls return, so that it can end.
        SlowFolder folder(source.path(), speeds);
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        QVERIFY(desktop.startViewer(folder.path()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(desktop.click(SearchButton));
        QVERIFY(waitForColour(desktop, window, Qt::red));
        // The list takes the keys from here on.
        QVERIFY(desktop.click(FirstRow));
        QVERIFY(desktop.xdotool({"mousemove", QString::number(Client.x() + InTheBox.x()), QString::number(Client.y() + InTheBox.y())}));
        const QString idleCursor = desktop.cursor();
        QVERIFY(!idleCursor.isEmpty());
        // The list and the search field have cursors of their own.
        QString idleOverList, idleOverField;
        if (action == "busy cursor") {
            idleOverList = cursorAt(desktop, InTheList, [&](const QString &c) { return c != idleCursor; }, deadline);
            idleOverField = cursorAt(desktop, InTheField, [&](const QString &c) { return c != idleOverList; }, deadline);
            QVERIFY(idleOverList != idleCursor && idleOverField != idleOverList && idleOverField != idleCursor);
            QCOMPARE(cursorAt(desktop, InTheBox, [&](const QString &c) { return c == idleCursor; }, deadline), idleCursor);
        }
        int threadsBefore = 0;
        QElapsedTimer sinceAction;
        sinceAction.start();

        if (medium == "slow read") {
            QVERIFY(desktop.xdotool({"key", "Down"}));
            QVERIFY(waitForColour(desktop, window, Qt::blue));
            QVERIFY(desktop.xdotool({"key", "Down"})); // s.jpg, read for over a minute
        } else if (medium == "entries that hang") {
            threadsBefore = threadsOf(desktop.viewer().processId());
            // Six loads that never return, newest last.
            QVERIFY(desktop.xdotool({"key", "End", "Up", "Up", "Up", "Up", "Up"}));
        } else {
            if (medium == "slow listing")
                folder.hangListing();
            else
                folder.freeze();
            QVERIFY(desktop.click(SearchButton));
            // Back over the picture, where the cursor is the window's own.
            QVERIFY(desktop.xdotool({"mousemove", "--sync", QString::number(Client.x() + InTheBox.x()), QString::number(Client.y() + InTheBox.y())}));
        }
        QElapsedTimer pending;
        pending.start();

        const QColor shown = medium == "slow read" ? Qt::blue : Qt::red;
        if (action == "exit button" || action == "close box" || action == "Abort") {
            if (action == "exit button") {
                QVERIFY(desktop.click(ExitButton));
            } else if (action == "close box") {
                QVERIFY(desktop.close(window));
            } else {
                // b.jpg, looked up before (a listing that hangs holds up
                // lookups of new names in its folder), broken since.
                QVERIFY(JpegFixtures::writeFile(QFile::encodeName(source.filePath(QStringLiteral("b.jpg"))), "kein Bild"));
                QVERIFY(desktop.xdotool({"key", medium == "slow read" ? "Up" : "Down"}));
                const QString report = desktop.findWindow(QStringLiteral("Wendora"), deadline);
                QVERIFY(!report.isEmpty());
                QVERIFY(desktop.waitForFocus(report));
                QVERIFY(desktop.xdotool({"key", "Tab", "space"})); // OK has the focus; Tab goes to Abort
            }
            QVERIFY(desktop.waitUntilGone(QStringLiteral("Fotarion"), deadline));
            qInfo("window gone %lld ms after the %s", pending.elapsed(), qPrintable(action));
            folder.release();
            QCOMPARE(desktop.waitForExit(deadline), 0);
        } else if (action == "expose") {
            QVERIFY(waitForColour(desktop, window, shown));
            QVERIFY(desktop.xdotool({"windowunmap", "--sync", window}));
            QVERIFY(desktop.xdotool({"windowmap", "--sync", window}));
            QVERIFY(waitForColour(desktop, window, shown));
        } else if (action == "other entry") {
            // Another colour than the one still shown.
            const bool read = medium == "slow read";
            QVERIFY(desktop.xdotool({"key", read ? "Home" : "Down"}));
            QVERIFY(waitForColour(desktop, window, read ? Qt::red : Qt::blue));
        } else {
            // Over the list first, where the user has just pressed a key,
            // then over the search field and the picture. The busy cursor
            // may be animated: a picture that none of them shows while idle.
            const QStringList idle{idleCursor, idleOverList, idleOverField};
            const auto isBusy = [&](const QString &c) { return !c.isEmpty() && !idle.contains(c); };
            const QString busy = cursorAt(desktop, InTheList, isBusy, busyDeadline - int(sinceAction.elapsed()));
            qInfo("over the list: cursor %s while idle, %s %lld ms after the action", qPrintable(idleOverList),
                  qPrintable(busy), sinceAction.elapsed());
            QVERIFY(isBusy(busy));
            for (const QPoint at : {InTheField, InTheBox}) {
                const QString over = cursorAt(desktop, at, isBusy, deadline);
                QVERIFY2(isBusy(over), qPrintable(over));
            }
            if (medium == "entries that hang") {
                // Four wait on the medium; the newest choice waits for one of them.
                QTRY_COMPARE_WITH_TIMEOUT(threadsOf(desktop.viewer().processId()) - threadsBefore, 4, deadline);
            }
            if (medium != "slow read") {
                folder.release();
                // The mouse is over the picture: a move to each first.
                for (const auto &[at, idle] : {std::pair(InTheList, idleOverList), std::pair(InTheField, idleOverField),
                                               std::pair(InTheBox, idleCursor)})
                    QCOMPARE(cursorAt(desktop, at, [&](const QString &c) { return c == idle; }, deadline), idle);
            }
        }
        QVERIFY2(pending.elapsed() < 60000, "the answer came no sooner than the medium's");
    }

    // The chooser opens while the current folder does not answer, and closes
    // without waiting for a folder typed into it that does not answer.
    void chooserBesideAHungFolder_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hung folder typed, Escape") << "typed";
        QTest::newRow("start folder hung, Escape") << "escape";
        QTest::newRow("start folder hung, a folder chosen") << "choose";
    }
    void chooserBesideAHungFolder()
    {
        QFETCH(QString, how);
        QTemporaryDir source, local;
        addPicture(source.path(), QStringLiteral("a.jpg"), Qt::red);
        addPicture(local.path(), QStringLiteral("g.jpg"), Qt::green);
        Desktop desktop;
        QVERIFY(desktop.isUp());
        SlowFolder folder(source.path());
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        QVERIFY(desktop.startViewer(how == "typed" ? local.path() : folder.path()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        // A share whose listing hangs, or one that stopped answering altogether.
        if (how == "typed")
            folder.hangListing();
        else
            folder.freeze();

        if (how == "choose") {
            QVERIFY(desktop.chooseFolder(FolderButton, local.path()));
            QVERIFY(waitForColour(desktop, window, Qt::green));
        } else {
            QVERIFY(desktop.click(FolderButton));
            const QString dialog = desktop.findWindow(QStringLiteral("ein Verzeichnis"), deadline);
            QVERIFY(!dialog.isEmpty());
            QVERIFY(desktop.waitForFocus(dialog));
            if (how == "typed") {
                QVERIFY(desktop.xdotool({"key", "ctrl+a"}));
                QVERIFY(desktop.xdotool({"type", "--delay", "20", folder.path() + u'/'}));
            }
            // Escape closes the list of completions first where the typing
            // left one open, then the dialog; a window that no longer answers
            // closes on none.
            for (int tries = 0; tries < 3 && !desktop.waitUntilGone(QStringLiteral("ein Verzeichnis"), 0); ++tries) {
                QVERIFY(desktop.xdotool({"key", "Escape"}));
                desktop.waitUntilGone(QStringLiteral("ein Verzeichnis"), 5000);
            }
            QVERIFY(desktop.waitUntilGone(QStringLiteral("ein Verzeichnis"), deadline));
        }
        // The window still answers.
        QVERIFY(desktop.click(ExitButton));
        QVERIFY(desktop.waitUntilGone(QStringLiteral("Fotarion"), deadline));
        folder.release();
        QCOMPARE(desktop.waitForExit(deadline), 0);
    }

private:
    // The cursor once the mouse is at the client point and the condition
    // holds, or the last one seen when ms have passed.
    static QString cursorAt(Desktop &desktop, QPoint at, const std::function<bool(const QString &)> &condition, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        if (!desktop.xdotool({"mousemove", "--sync", QString::number(Client.x() + at.x()), QString::number(Client.y() + at.y())}))
            return {};
        QString cursor = desktop.cursor();
        while (!condition(cursor) && clock.elapsed() < ms) {
            QThread::msleep(20);
            cursor = desktop.cursor();
        }
        return cursor;
    }

    bool waitForColour(Desktop &desktop, const QString &window, QColor colour)
    {
        return !desktop.waitForScreen(window, [&](const QImage &shot) { return near(shot.pixel(InTheBox), colour); }, deadline).isNull();
    }
};

QTEST_GUILESS_MAIN(TestAnswers)
#include "tst_answers.moc"
