// SPDX-License-Identifier: MIT
// Pictures on a slow or hung medium: a step never waits for a file the user
// left, reads that never return hold only a bounded number of workers, and
// work that finds no worker waits for one, never on the GUI thread.
#include "slowfs.h"
#include "windowfixture.h"

#include "base/workers.h"
#include "files/medium.h"
#include "loading/imageview.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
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

    // A slideshow tick that comes while a slow entry loads waits for it: the
    // slow entry shows, then the next one.
    void slideshowShowsTheSlowEntry()
    {
        PictureFolder source;
        source.add("a.jpg", {20, 20});
        source.add("b.jpg", {60, 40});
        source.add("c.jpg", {80, 40});
        SlowFolder folder(source.path(), {{QStringLiteral("b.jpg"), SlowFolder::Speed::slow(64, slowDelay)},
                                          {QStringLiteral("c.jpg"), SlowFolder::Speed::slow(64, slowDelay)}});
        if (!folder.isUp())
            QSKIP(qPrintable(folder.reason()));
        chooseFolder(*m_script, folder.path());
        m_form->Image1->dropAhead(); // b.jpg is read by the step itself
        for (int i = 0; i < 2; ++i)
            QMetaObject::invokeMethod(m_form->Timer1, &Timer::tick, Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(m_form->ListBox1->itemIndex(), 1, deadline);
        QTRY_COMPARE_WITH_TIMEOUT(m_form->Image1->picture().size(), QSize(60, 40), deadline);
        QVERIFY(waitIdle(deadline));
        QCOMPARE(m_form->ListBox1->itemIndex(), 2);
        QCOMPARE(m_form->Image1->picture().size(), QSize(80, 40));
        QVERIFY(m_script->reports.isEmpty());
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
