// SPDX-License-Identifier: MIT
// Pictures on a slow or hung medium: a step never waits for a file the user
// left, reads that never return hold only a bounded number of workers, and
// work that finds no worker waits for one, never on the GUI thread.
#include "slowfs.h"
#include "windowfixture.h"

#include "base/workers.h"
#include "files/medium.h"
#include "loading/imageview.h"
#include "loading/pendingwork.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include "testmain.h"

using namespace std::chrono_literals;

namespace {

using State = DecodeAhead::State;

constexpr int deadline = 30000;
constexpr int slowBytes = 4096;
constexpr auto slowDelay = 100ms;

// Noise compresses badly: a picture of about a megabyte, read slowly for
// half a minute.
QByteArray largeNoise()
{
    return JpegFixtures::encode(JpegFixtures::noise(900, 700), {.quality = 95});
}

// How long a slow read of the whole file takes at the least.
qint64 slowReadMs(qsizetype bytes)
{
    return bytes / slowBytes * std::chrono::milliseconds(slowDelay).count();
}

// The choice of entry `name` as a click makes it, not waiting for its load.
void clickEntry(TForm1 &form, const QString &name)
{
    form.ListBox1->setItemIndex(int(listed(form).indexOf(name)));
    emit form.ListBox1->userClick();
}

bool isBusy(const TForm1 &form)
{
    return form.testAttribute(Qt::WA_SetCursor) && form.cursor().shape() == Qt::BusyCursor;
}

// Qt's own folder dialog, once it shows.
QFileDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Sets the process to have no thread left to give until destroyed.
struct NoThread
{
    NoThread() { noThreadForTests() = true; }
    ~NoThread() { end(); }
    void end() { noThreadForTests() = false; }
};

enum class Case { Bound, NoThread, ChooserAtBound, ChooserWithoutThread, UnmountAfterLeaving };

} // namespace

class TestSlowMedia : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_start = QDir::currentPath();
        // Workers of earlier tests have ended: the count is the process's.
        QTRY_COMPARE_WITH_TIMEOUT(DecodeAhead::workers(), 0, deadline);
        m_form = std::make_unique<TForm1>();
        m_form->show();
        m_script = std::make_unique<WindowScript>();
    }
    void cleanup()
    {
        m_script.reset();
        m_form.reset();
        QDir::setCurrent(m_start);
    }

    // A click past the entry being read ahead, and the step after it, show
    // their pictures at once; the read is told to stop.
    void stepsPastTheEntryReadAhead_data()
    {
        QTest::addColumn<bool>("hung");
        QTest::newRow("slow") << false;
        QTest::newRow("never returns") << true;
    }
    void stepsPastTheEntryReadAhead()
    {
        QFETCH(bool, hung);
        PictureFolder source;
        source.add("a.jpg", {20, 20});
        const QByteArray slow = largeNoise();
        source.addRaw("b.jpg", slow);
        source.add("c.jpg", {30, 20});
        source.add("d.jpg", {40, 20});
        const SlowFolder::Speed speed = hung ? SlowFolder::Speed::hung() : SlowFolder::Speed::slow(slowBytes, slowDelay);
        SlowFolder folder(source.path(), {{QStringLiteral("b.jpg"), speed}});
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));

        QElapsedTimer clock;
        clock.start();
        chooseFolder(*m_script, folder.path());
        QCOMPARE(listed(*m_form), QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
        const DecodeAhead &ahead = m_form->Image1->ahead();
        QTRY_VERIFY_WITH_TIMEOUT(ahead.name() == "b.jpg" && ahead.state() == State::Running, deadline);

        m_form->ListBox1->setItemIndex(2);
        emit m_form->ListBox1->userClick();
        QTRY_COMPARE_WITH_TIMEOUT(m_form->Image1->picture().size(), QSize(30, 20), deadline);
        QTest::keyClick(m_form->ListBox1, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(m_form->Image1->picture().size(), QSize(40, 20), deadline);
        QVERIFY2(m_script->reports.isEmpty(), qPrintable(m_script->reports.join(u'|')));
        // Nothing waited for the whole of b.jpg.
        qInfo("two steps %lld ms after the choice; b.jpg takes %lld ms to read", clock.elapsed(), slowReadMs(slow.size()));
        QVERIFY(clock.elapsed() < slowReadMs(slow.size()));
        if (hung)
            QVERIFY(DecodeAhead::workers() > 0);
        folder.release();
        QTRY_COMPARE_WITH_TIMEOUT(DecodeAhead::workers(), 0, deadline);
    }

    // A step onto the very entry being read ahead takes that read: the file
    // is opened once, and the picture shows.
    void stepOntoTheEntryReadAhead()
    {
        PictureFolder source;
        source.add("a.jpg", {20, 20});
        source.add("b.jpg", {60, 40});
        SlowFolder folder(source.path(), {{QStringLiteral("b.jpg"), SlowFolder::Speed::slow(64, slowDelay)}});
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        chooseFolder(*m_script, folder.path());
        const DecodeAhead &ahead = m_form->Image1->ahead();
        QTRY_VERIFY_WITH_TIMEOUT(ahead.name() == "b.jpg" && ahead.state() == State::Running, deadline);
        const int stopped = ahead.stopped();
        QTest::keyClick(m_form->ListBox1, Qt::Key_Down);
        QVERIFY(!m_form->isIdle()); // the window answers meanwhile
        QVERIFY(waitIdle(deadline));
        QCOMPARE(m_form->Image1->picture().size(), QSize(60, 40));
        QVERIFY(m_script->reports.isEmpty());
        QCOMPARE(ahead.stopped(), stopped);
        QCOMPARE(folder.opens(QStringLiteral("b.jpg")), 1);
    }

    // A slideshow tick that comes while the show's next entry loads (slowly,
    // or until the medium answers again) does not step past it: that entry,
    // once shown, stays a full interval; Stop, the slider and Play act on
    // the show as they would without the wait.
    void slideshowWhileAPictureLoads_data()
    {
        QTest::addColumn<bool>("hung");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("shownAtTheEnd"); // the entry shown and selected once the window is idle
        QTest::newRow("hung, no action: a full interval") << true << "none" << 300 << 2;
        QTest::newRow("slow, no action: a full interval") << false << "none" << 200 << 2;
        QTest::newRow("hung, Stop: no step") << true << "stop" << 100 << 1;
        QTest::newRow("slow, Stop: no step") << false << "stop" << 100 << 1;
        QTest::newRow("hung, slider release: one step") << true << "slider" << 100 << 2;
        QTest::newRow("hung, Play again: the step goes on") << true << "play" << 10000 << 1;
    }
    void slideshowWhileAPictureLoads()
    {
        QFETCH(bool, hung);
        QFETCH(QString, action);
        QFETCH(int, interval);
        QFETCH(int, shownAtTheEnd);
        const QList<QSize> sizes{{20, 20}, {60, 40}, {80, 40}, {40, 20}};
        PictureFolder source;
        for (int i = 0; i < sizes.size(); ++i)
            source.add(QByteArray(1, char('a' + i)) + ".jpg", sizes[i]);
        // b.jpg, about 700 bytes, takes over a second to read when slow.
        const SlowFolder::Speed speed = hung ? SlowFolder::Speed::hung() : SlowFolder::Speed::slow(64, slowDelay);
        SlowFolder folder(source.path(), {{QStringLiteral("b.jpg"), speed}});
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        const auto release = qScopeGuard([&] { folder.release(); });
        chooseFolder(*m_script, folder.path());
        m_form->Image1->dropAhead(); // b.jpg is read by the show's step itself
        Timer *timer = m_form->Timer1;
        timer->setInterval(interval);
        QSignalSpy ticks(timer, &Timer::timeout);
        // When b.jpg is shown with nothing else pending, and the tick after that.
        QElapsedTimer clock;
        clock.start();
        qint64 shownAt = -1, nextTickAt = -1;
        QObject watch;
        connect(m_form->Pending, &PendingWork::idle, &watch, [&] {
            if (shownAt < 0 && m_form->Image1->picture().size() == sizes[1])
                shownAt = clock.elapsed();
        });
        connect(timer, &Timer::timeout, &watch, [&] {
            if (shownAt >= 0 && nextTickAt < 0)
                nextTickAt = clock.elapsed();
        });

        emit m_form->Image2->clicked(); // Play: steps onto b.jpg at once
        QCOMPARE(m_form->ListBox1->itemIndex(), 1);
        // Play again needs no tick; its interval is longer than the test.
        if (action != "play")
            QTRY_VERIFY_WITH_TIMEOUT(!ticks.isEmpty(), deadline);
        QElapsedTimer sinceTick;
        sinceTick.start();
        QVERIFY2(!m_form->isIdle(), "b.jpg was read before a tick came");
        QCOMPARE(m_form->Image1->picture().size(), sizes[0]);

        if (action == "stop") {
            emit m_form->Image3->clicked();
        } else if (action == "slider") {
            // The longest interval: no tick comes before the end.
            m_form->TrackBar1->setValue(10);
            QTest::mouseRelease(m_form->TrackBar1, Qt::LeftButton, {}, QPoint(5, 5));
            QCOMPARE(m_form->ListBox1->itemIndex(), 2);
        } else if (action == "play") {
            emit m_form->Image2->clicked();
        }
        folder.release();

        if (action == "none") {
            QTRY_VERIFY_WITH_TIMEOUT(nextTickAt >= 0, deadline);
            qInfo("b.jpg shown %lld ms after the tick that waited for it, the next tick %lld ms later, at an interval of %d ms",
                  shownAt - (clock.elapsed() - sinceTick.elapsed()), nextTickAt - shownAt, interval);
            // The timer counts whole milliseconds.
            QVERIFY(nextTickAt - shownAt >= interval - 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_form->ListBox1->itemIndex() == shownAtTheEnd && m_form->isIdle(), deadline);
        QCOMPARE(m_form->Image1->picture().size(), sizes[shownAtTheEnd]);
        QCOMPARE(timer->enabled(), action != "stop");
        QVERIFY2(m_script->reports.isEmpty(), qPrintable(m_script->reports.join(u'|')));
    }

    // While a load waits the busy cursor covers the window's own widgets,
    // which get their cursors back afterwards; a dialog of the window,
    // another window, keeps its own.
    void busyCursorOverTheWindowOnly()
    {
        PictureFolder source;
        source.add("a.jpg", {20, 20});
        source.add("b.jpg", {30, 20});
        SlowFolder folder(source.path(), {{QStringLiteral("b.jpg"), SlowFolder::Speed::hung()}});
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        const auto release = qScopeGuard([&] { folder.release(); });
        chooseFolder(*m_script, folder.path());
        QDialog dialog(m_form.get());
        auto *field = new QLineEdit(&dialog);
        dialog.show();
        const QList<QWidget *> own{m_form->ListBox1->viewport(), m_form->Edit1, m_form->Image2, m_form->Image1, field};
        QList<Qt::CursorShape> idle;
        for (QWidget *widget : own)
            idle << widget->cursor().shape();
        QCOMPARE(idle, QList<Qt::CursorShape>({Qt::PointingHandCursor, Qt::IBeamCursor, Qt::PointingHandCursor, Qt::ArrowCursor, Qt::IBeamCursor}));

        m_form->ListBox1->setItemIndex(1);
        emit m_form->ListBox1->userClick();
        QTRY_COMPARE_WITH_TIMEOUT(m_form->Image1->cursor().shape(), Qt::BusyCursor, deadline);
        for (QWidget *widget : own)
            QCOMPARE(widget->cursor().shape(), widget == field ? Qt::IBeamCursor : Qt::BusyCursor);
        QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);
        folder.release();
        QVERIFY(waitIdle(deadline));
        QCOMPARE(m_form->Image1->picture().size(), QSize(30, 20));
        for (int i = 0; i < own.size(); ++i)
            QCOMPARE(own[i]->cursor().shape(), idle[i]);
    }

    // Once the user has moved to another folder, nothing holds the medium:
    // it can be unmounted at once, without a lazy unmount.
    void leftFolderCanBeUnmounted()
    {
        PictureFolder source, other;
        source.add("a.jpg", {20, 20});
        source.add("b.jpg", {30, 20});
        other.add("c.jpg", {40, 20});
        SlowFolder folder(source.path());
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        chooseFolder(*m_script, folder.path());
        QCOMPARE(m_form->Image1->picture().size(), QSize(20, 20));
        QTRY_VERIFY_WITH_TIMEOUT(m_form->Image1->ahead().state() == State::Ready, deadline);
        chooseFolder(*m_script, other.path());
        QCOMPARE(m_form->Image1->picture().size(), QSize(40, 20));
        QTRY_COMPARE_WITH_TIMEOUT(DecodeAhead::workers(), 0, deadline);
        // The change of folder's worker held the old one until its work was
        // destroyed, which may come after the window went on.
        QTRY_COMPARE_WITH_TIMEOUT(liveWorkers(), 0, deadline);
        QCOMPARE(QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), folder.path()}), 0);
    }

    // Work that finds no worker waits for one, showing the busy cursor while
    // the window answers; other media go ahead. Cases over a medium whose
    // pictures h1..h6 are slow or never return, beside the fast a.jpg and
    // z.jpg on it and c.jpg on a local disk.
    void waitsForAWorker_data()
    {
        QTest::addColumn<Case>("what");
        QTest::addColumn<bool>("hung");
        QTest::newRow("loads past the bound") << Case::Bound << true;
        QTest::newRow("no thread, slow") << Case::NoThread << false;
        QTest::newRow("no thread, never returns") << Case::NoThread << true;
        QTest::newRow("chooser past the bound") << Case::ChooserAtBound << true;
        QTest::newRow("chooser without a thread") << Case::ChooserWithoutThread << false;
        QTest::newRow("unmount after a slow read") << Case::UnmountAfterLeaving << false;
        QTest::newRow("unmount after a read that hung") << Case::UnmountAfterLeaving << true;
    }
    void waitsForAWorker()
    {
        QFETCH(Case, what);
        QFETCH(bool, hung);
        PictureFolder source, other;
        source.add("a.jpg", {20, 20});
        source.add("z.jpg", {50, 20});
        other.add("c.jpg", {40, 20});
        QHash<QString, SlowFolder::Speed> speeds;
        for (int i = 1; i <= 6; ++i) {
            const QByteArray name = "h" + QByteArray::number(i) + ".jpg";
            source.addRaw(name, largeNoise());
            // About a second and a half for the whole file.
            speeds.insert(QString::fromLatin1(name), hung ? SlowFolder::Speed::hung() : SlowFolder::Speed::slow(64 << 10, slowDelay));
        }
        SlowFolder folder(source.path(), speeds);
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        const auto release = qScopeGuard([&] { folder.release(); });
        const Medium medium = mediumOfPath(folder.path());
        QVERIFY(medium != Workers::unknownMedium && medium != mediumOfPath(other.path()));
        chooseFolder(*m_script, folder.path());
        QCOMPARE(m_form->Image1->picture().size(), QSize(20, 20));
        const QSize large = QImage::fromData(largeNoise()).size();

        const auto fillTheBound = [&] {
            for (int i = 1; i <= 6; ++i) {
                clickEntry(*m_form, QStringLiteral("h%1.jpg").arg(i));
                QTRY_COMPARE_WITH_TIMEOUT(Workers::countedOn(medium), std::min(i, Workers::perMedium), deadline);
            }
        };
        const auto openRealChooser = [&] {
            FolderChooser::setChooser({});
            emit m_form->Image4->clicked();
            QTRY_VERIFY_WITH_TIMEOUT(shownDialog(), deadline);
        };
        // The choices after it go to the script again.
        const auto scriptChooses = [&] {
            m_script.reset();
            m_script = std::make_unique<WindowScript>();
        };
        switch (what) {
        case Case::Bound: {
            fillTheBound();
            QTRY_VERIFY_WITH_TIMEOUT(isBusy(*m_form), deadline);
            // A fast entry of the same medium waits as well.
            clickEntry(*m_form, QStringLiteral("z.jpg"));
            QTRY_VERIFY_WITH_TIMEOUT(isBusy(*m_form), deadline);
            QCOMPARE(m_form->Image1->picture().size(), QSize(20, 20));
            // Another medium goes ahead.
            chooseFolder(*m_script, other.path());
            QCOMPARE(m_form->Image1->picture().size(), QSize(40, 20));
            QVERIFY(!isBusy(*m_form));
            QCOMPARE(Workers::countedOn(medium), Workers::perMedium);
            // Changing back into the medium waits until a call there returns.
            m_script->folder = folder.path();
            emit m_form->Image4->clicked();
            QTRY_VERIFY_WITH_TIMEOUT(isBusy(*m_form), deadline);
            QCOMPARE(m_form->Image1->picture().size(), QSize(40, 20));
            folder.release();
            QTRY_COMPARE_WITH_TIMEOUT(m_form->Image1->picture().size(), QSize(20, 20), deadline);
            break;
        }
        case Case::NoThread: {
            NoThread none;
            clickEntry(*m_form, QStringLiteral("h1.jpg"));
            QTRY_VERIFY_WITH_TIMEOUT(isBusy(*m_form), deadline);
            QCOMPARE(m_form->Image1->picture().size(), QSize(20, 20));
            none.end();
            if (hung) {
                // Its worker waits on the medium, not the window.
                QTRY_COMPARE_WITH_TIMEOUT(Workers::countedOn(medium), 1, deadline);
                clickEntry(*m_form, QStringLiteral("z.jpg"));
                QTRY_COMPARE_WITH_TIMEOUT(m_form->Image1->picture().size(), QSize(50, 20), deadline);
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(m_form->Image1->picture().size(), large, deadline);
            }
            break;
        }
        case Case::ChooserAtBound: {
            fillTheBound();
            openRealChooser();
            // The nearest parent off the medium that answers.
            QCOMPARE(shownDialog()->directory().absolutePath(), QFileInfo(folder.path()).path());
            shownDialog()->reject();
            QTRY_VERIFY_WITH_TIMEOUT(!FolderChooser::isOpen(), deadline);
            break;
        }
        case Case::ChooserWithoutThread: {
            NoThread none;
            openRealChooser();
            const QPointer<QFileDialog> dialog = shownDialog();
            QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
            dialog->reject();
            QTRY_VERIFY_WITH_TIMEOUT(!FolderChooser::isOpen(), deadline);
            QVERIFY(m_form->isIdle());
            // Its look at what it showed, before it is deleted, waits for a thread.
            QVERIFY(dialog);
            none.end();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog, deadline);
            break;
        }
        case Case::UnmountAfterLeaving: {
            // Qt's dialog looked there too.
            openRealChooser();
            const QPointer<QFileDialog> dialog = shownDialog();
            QCOMPARE(dialog->directory().absolutePath(), folder.path());
            dialog->reject();
            QTRY_VERIFY_WITH_TIMEOUT(!FolderChooser::isOpen(), deadline);
            scriptChooses();
            clickEntry(*m_form, QStringLiteral("h1.jpg"));
            QTRY_VERIFY_WITH_TIMEOUT(folder.opens(QStringLiteral("h1.jpg")) > 0, deadline);
            chooseFolder(*m_script, other.path());
            QCOMPARE(m_form->Image1->picture().size(), QSize(40, 20));
            folder.release();
            // Once the calls there have returned, nothing holds the medium.
            QTRY_VERIFY_WITH_TIMEOUT(Workers::countedOn(medium) == 0 && DecodeAhead::workers() == 0 && !dialog, deadline);
            QCOMPARE(QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), folder.path()}), 0);
            break;
        }
        }
        QVERIFY(m_script->reports.isEmpty());
        folder.release();
        QTRY_VERIFY_WITH_TIMEOUT(Workers::countedOn(medium) == 0 && DecodeAhead::workers() == 0, deadline);
        QTRY_VERIFY_WITH_TIMEOUT(m_form->isIdle(), deadline);
    }

    // Each step leaves a worker behind in a read that never returns. Past
    // the bound nothing more is decoded ahead; the window goes on showing
    // what the user steps to, and the workers end once their reads return.
    void readsThatNeverReturn()
    {
        PictureFolder source;
        QHash<QString, SlowFolder::Speed> speeds;
        constexpr int pairs = DecodeAhead::maxWorkers + 2;
        for (int i = 0; i < pairs; ++i) {
            source.add(QByteArray("p") + char('a' + i) + "1.jpg", {10 + i, 10});
            const QByteArray hung = QByteArray("p") + char('a' + i) + "2.jpg";
            source.add(hung, {10, 10});
            speeds.insert(QString::fromLatin1(hung), SlowFolder::Speed::hung());
        }
        SlowFolder folder(source.path(), speeds);
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        const auto release = qScopeGuard([&] { folder.release(); });
        chooseFolder(*m_script, folder.path());
        const DecodeAhead &ahead = m_form->Image1->ahead();
        for (int i = 0; i < pairs; ++i) {
            if (i > 0) {
                m_form->ListBox1->setItemIndex(2 * i);
                emit m_form->ListBox1->userClick();
                QVERIFY(waitIdle(deadline));
            }
            QCOMPARE(m_form->Image1->picture().size(), QSize(10 + i, 10));
            if (i < DecodeAhead::maxWorkers) {
                QTRY_VERIFY_WITH_TIMEOUT(ahead.state() == State::Running, deadline);
                QCOMPARE(DecodeAhead::workers(), i + 1);
            } else {
                QCOMPARE(ahead.state(), State::Idle);
                QCOMPARE(DecodeAhead::workers(), DecodeAhead::maxWorkers);
            }
        }
        QVERIFY(m_script->reports.isEmpty());
        folder.release();
        QTRY_COMPARE_WITH_TIMEOUT(DecodeAhead::workers(), 0, deadline);
        // With the workers gone, decoding ahead starts again (upwards now).
        m_form->ListBox1->setItemIndex(2);
        emit m_form->ListBox1->userClick();
        QTRY_VERIFY_WITH_TIMEOUT(ahead.state() == State::Ready, deadline);
    }

private:
    QString m_start;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<WindowScript> m_script;
};

WENDORA_TEST_MAIN(TestSlowMedia)

#include "tst_slowmedia.moc"
