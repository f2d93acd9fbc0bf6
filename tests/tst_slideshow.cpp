// SPDX-License-Identifier: MIT
#include "windowfixture.h"

#include "toolkit/application.h"
#include "toolkit/timer.h"

#include <QStyleOptionSlider>
#include <QtTest>
#include "testmain.h"

// Time is driven through the timer: tick() is what one real tick does.
class TestSlideshow : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_start = QDir::currentPath();
        m_folder = std::make_unique<PictureFolder>();
        for (int i = 1; i <= 5; ++i)
            m_folder->add("p" + QByteArray::number(i) + ".jpg", {10 * i, 10});
        m_form = std::make_unique<TForm1>();
        m_form->show();
        m_script = std::make_unique<WindowScript>();
        chooseFolder(*m_script, m_folder->path());
        // The list in the directory's order, by the number in each name.
        for (const QString &name : listed(*m_form))
            m_order << name.mid(1, 1).toInt();
    }
    void cleanup()
    {
        m_script.reset();
        m_form.reset();
        m_folder.reset();
        m_order.clear();
        QDir::setCurrent(m_start);
    }

    void playStepsToTheLastEntryAndKeepsRunning()
    {
        QElapsedTimer sincePlay;
        sincePlay.start();
        click(m_form->Image2);
        QCOMPARE(shownEntry(), 1); // at once
        QVERIFY(dueInFull(2000, sincePlay));
        QVERIFY(m_form->TrackBar1->isVisible() && m_form->Label1->isVisible() && m_form->Label4->isVisible());
        QCOMPARE(m_form->Label4->caption(), QStringLiteral("2"));
        QCOMPARE(m_form->Timer1->interval(), 2000);
        for (int expected = 2; expected <= 4; ++expected) {
            tick(m_form->Timer1);
            QCOMPARE(shownEntry(), expected);
        }
        tick(m_form->Timer1);
        QCOMPARE(shownEntry(), 4);
        QVERIFY(m_form->Timer1->enabled() && m_form->Timer1->running());
        QVERIFY(m_script->reports.isEmpty());
    }

    void playTwiceStepsOnceAndStopThenPlayGoesOn()
    {
        click(m_form->Image2);
        click(m_form->Image2);
        QCOMPARE(shownEntry(), 1);
        click(m_form->Image3);
        QVERIFY(!m_form->Timer1->running());
        QCOMPARE(shownEntry(), 1);
        QVERIFY(m_form->TrackBar1->isVisible());
        click(m_form->Image2);
        QCOMPARE(shownEntry(), 2);
    }

    void clickInTheListSetsWhereTheShowGoesOn()
    {
        click(m_form->Image2);
        for (int i = 0; i < 4; ++i)
            tick(m_form->Timer1);
        QCOMPARE(shownEntry(), 4);
        const QRect second = m_form->ListBox1->itemRect(1);
        QTest::mouseClick(m_form->ListBox1->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(shownEntry(), 1);
        tick(m_form->Timer1);
        QCOMPARE(shownEntry(), 2);
    }

    void sliderReleaseAppliesTheInterval_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("position");
        QTest::newRow("running, left") << true << Qt::LeftButton << 5;
        QTest::newRow("stopped, left") << false << Qt::LeftButton << 5;
        QTest::newRow("stopped, right") << false << Qt::RightButton << 5;
        QTest::newRow("running, left, not moved") << true << Qt::LeftButton << 2;
        QTest::newRow("running, right, at the end") << true << Qt::RightButton << 10;
    }
    void sliderReleaseAppliesTheInterval()
    {
        QFETCH(bool, running);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, position);
        click(m_form->Image2);
        if (!running)
            click(m_form->Image3);
        const int before = shownEntry();
        m_form->TrackBar1->setValue(position);
        QElapsedTimer sinceRelease;
        sinceRelease.start();
        QTest::mouseRelease(m_form->TrackBar1, button, {}, QPoint(5, 5));
        QCOMPARE(shownEntry(), before + 1); // the show starts afresh, also when the value stayed
        QCOMPARE(m_form->Timer1->interval(), position * 1000);
        QVERIFY(dueInFull(position * 1000, sinceRelease));
        QCOMPARE(m_form->Label4->caption(), QString::number(position));
    }

    // A left click beside the thumb, anywhere from the top to the bottom of
    // the control, pages towards the click before the release applies the
    // interval; the other buttons leave the thumb where it is.
    void clickBesideTheThumb_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("value");
        QTest::newRow("right, mid-height") << 2 << QPoint(150, 16) << Qt::LeftButton << 4;
        QTest::newRow("right, top edge") << 2 << QPoint(150, 1) << Qt::LeftButton << 4;
        QTest::newRow("right, bottom edge") << 2 << QPoint(150, 31) << Qt::LeftButton << 4;
        QTest::newRow("left") << 6 << QPoint(5, 16) << Qt::LeftButton << 4;
        QTest::newRow("middle button") << 2 << QPoint(170, 16) << Qt::MiddleButton << 2;
        QTest::newRow("right button") << 2 << QPoint(170, 16) << Qt::RightButton << 2;
    }
    void clickBesideTheThumb()
    {
        QFETCH(int, start);
        QFETCH(QPoint, at);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, value);
        click(m_form->Image2);
        click(m_form->Image3);
        m_form->TrackBar1->setValue(start);
        QTest::mouseClick(m_form->TrackBar1, button, {}, at);
        QVERIFY(waitIdle());
        QCOMPARE(m_form->TrackBar1->value(), value);
        QCOMPARE(m_form->Label4->caption(), QString::number(value));
        QCOMPARE(m_form->Timer1->interval(), value * 1000);
        QVERIFY(m_form->Timer1->running());
    }

    // A report ends a drag on the slider where it stands: afterwards the
    // slider is not held, so moving the mouse does not move it.
    void reportEndsASliderDrag()
    {
        m_folder->addRaw(QFile::encodeName(m_form->ListBox1->itemText(2)), "kein Bild");
        click(m_form->Image2);
        TrackBar *slider = m_form->TrackBar1;
        const QPoint thumb = thumbRect(slider).center();
        QTest::mousePress(slider, Qt::LeftButton, {}, thumb);
        QTest::mouseMove(slider, thumb + QPoint(20, 0));
        QCOMPARE(slider->value(), 3);
        QVERIFY(slider->isSliderDown());
        tick(m_form->Timer1);
        QCOMPARE(m_script->reports, QStringList({"Wrong image format."}));
        QVERIFY(!slider->isSliderDown());
        QTest::mouseMove(slider, thumb + QPoint(100, 0));
        QCOMPARE(slider->value(), 3);
        QCOMPARE(m_form->Timer1->interval(), 2000); // no release handler ran
        QTest::mouseRelease(slider, Qt::LeftButton, {}, thumb + QPoint(100, 0));
    }

    void keyboardMovesTheSliderOnly()
    {
        click(m_form->Image2);
        m_form->TrackBar1->setFocus();
        QTest::keyClick(m_form->TrackBar1, Qt::Key_Right);
        QCOMPARE(m_form->TrackBar1->value(), 3);
        QCOMPARE(m_form->Timer1->interval(), 2000);
        QCOMPARE(m_form->Label4->caption(), QStringLiteral("2"));
        QCOMPARE(shownEntry(), 1);
    }

    // The failing entry is reported once; the show goes on after it.
    void failingPictureInTheMiddle()
    {
        const QByteArray third = QFile::encodeName(m_form->ListBox1->itemText(2));
        m_folder->addRaw(third, "kein Bild");
        click(m_form->Image2);
        tick(m_form->Timer1);
        QCOMPARE(m_script->reports, QStringList({"Wrong image format."}));
        QCOMPARE(m_form->ListBox1->itemIndex(), 2);
        QVERIFY(m_form->Timer1->enabled());
        tick(m_form->Timer1);
        QCOMPARE(shownEntry(), 3);
    }

    // The step that starts the show fails: it is reported, the show runs on.
    void firstStepFails_data()
    {
        QTest::addColumn<bool>("sliderRelease");
        QTest::newRow("Play") << false;
        QTest::newRow("slider release") << true;
    }
    void firstStepFails()
    {
        QFETCH(bool, sliderRelease);
        if (sliderRelease) {
            click(m_form->Image2);
            click(m_form->Image3);
        }
        const int failing = m_form->ListBox1->itemIndex() + 1;
        const int shown = shownEntry();
        m_folder->addRaw(QFile::encodeName(m_form->ListBox1->itemText(failing)), "kein Bild");
        if (sliderRelease) {
            m_form->TrackBar1->setValue(5);
            QTest::mouseRelease(m_form->TrackBar1, Qt::LeftButton, {}, QPoint(5, 5));
            QVERIFY(waitIdle());
            QCOMPARE(m_form->Timer1->interval(), 5000);
            QCOMPARE(m_form->Label4->caption(), QStringLiteral("2")); // the rest of the handler did not run
        } else {
            QVERIFY(!m_form->TrackBar1->isVisible());
            click(m_form->Image2);
            // Play showed its controls before the step ran.
            QVERIFY(m_form->TrackBar1->isVisible() && m_form->Label1->isVisible() && m_form->Label4->isVisible());
            QCOMPARE(m_form->Label4->caption(), QStringLiteral("2"));
        }
        QCOMPARE(m_script->reports, QStringList({"Wrong image format."}));
        QCOMPARE(m_form->ListBox1->itemIndex(), failing);
        QCOMPARE(shownEntry(), shown);
        QVERIFY(m_form->Timer1->enabled() && m_form->Timer1->running());
        tick(m_form->Timer1);
        QCOMPARE(shownEntry(), failing + 1);
        QCOMPARE(m_script->reports.size(), 1);
    }

    // Ticks behind an open report do not open a second one.
    void noStackedReports()
    {
        for (int row : {2, 3})
            m_folder->addRaw(QFile::encodeName(m_form->ListBox1->itemText(row)), "kein Bild");
        int shown = 0;
        ErrorReport::setPresenter([&](QWidget *, const QString &, const QString &) {
            ++shown;
            tick(m_form->Timer1); // fails too, while this report is open
            return ErrorReport::Answer::Ok;
        });
        click(m_form->Image2);
        tick(m_form->Timer1);
        QCOMPARE(shown, 1);
        QCOMPARE(m_form->ListBox1->itemIndex(), 3);
        tick(m_form->Timer1);
        QCOMPARE(shownEntry(), 4);
    }

    // With the real timer: ticks keep coming while the report of a failing
    // step is open, and the show steps on behind it; a second failure there
    // opens no second report.
    void showGoesOnBehindAnOpenReport()
    {
        for (int row : {2, 3})
            m_folder->addRaw(QFile::encodeName(m_form->ListBox1->itemText(row)), "kein Bild");
        int reports = 0;
        bool steppedOn = false;
        ErrorReport::setPresenter([&](QWidget *, const QString &, const QString &) {
            ++reports;
            // The report's own loop runs until the last entry is shown behind it.
            steppedOn = QTest::qWaitFor([&] { return shownEntry() == 4; }, 20000);
            return ErrorReport::Answer::Ok;
        });
        m_form->Timer1->setInterval(50);
        click(m_form->Image2);
        QTRY_VERIFY_WITH_TIMEOUT(reports > 0 && shownEntry() == 4, 30000);
        QVERIFY(steppedOn);
        QCOMPARE(reports, 1);
    }

    // Last: ending is for good.
    void noStepAfterExit()
    {
        click(m_form->Image2);
        click(m_form->Image5);
        tick(m_form->Timer1);
        QCOMPARE(shownEntry(), 1);
    }

private:
    static QRect thumbRect(QSlider *slider)
    {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.tickPosition = slider->tickPosition();
        option.tickInterval = slider->tickInterval();
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    }

    // Whether the timer runs with its next tick due one full interval after a
    // start that came after `since` began: the interval in force, as the
    // event loop has it, not the one the timer stores.
    bool dueInFull(int interval, const QElapsedTimer &since) const
    {
        const int remaining = m_form->Timer1->remainingTime();
        if (remaining <= interval && remaining >= interval - since.elapsed() - 1)
            return true;
        qWarning("next tick in %d ms, %lld ms after the start, for an interval of %d ms", remaining, since.elapsed(), interval);
        return false;
    }

    // The list position of the picture in the view.
    int shownEntry() const
    {
        waitIdle();
        return int(m_order.indexOf(m_form->Image1->picture().width() / 10));
    }

    QString m_start;
    std::unique_ptr<PictureFolder> m_folder;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<WindowScript> m_script;
    QList<int> m_order;
};

WENDORA_TEST_MAIN(TestSlideshow)

#include "tst_slideshow.moc"
