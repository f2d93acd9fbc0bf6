// SPDX-License-Identifier: MIT
#include "browser/unit1.h"
#include "toolkit/application.h"
#include "toolkit/timer.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include "testmain.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

// Builds a new TForm1 in each test and compares what the constructor, a resize or a close leaves
// behind with fixed expected values. No form is shared between tests, but the current directory
// and the ending state of Application belong to the whole process. The two tests that change the
// directory put it back; the ending state is not reset here, so the test that sets it has to stay
// the last slot, as QtTest runs slots in the order they are declared.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void startState_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("visible");
        // Compared only when the control turns out to be a Label; in the other rows the empty
        // string is a filler.
        QTest::addColumn<QString>("caption");
        QTest::newRow("ListBox1") << "ListBox1" << QRect(32, 40, 288, 496) << true << "";
        QTest::newRow("Image1") << "Image1" << QRect(344, 40, 100, 100) << true << "";
        QTest::newRow("TrackBar1") << "TrackBar1" << QRect(88, 608, 176, 33) << false << "";
        QTest::newRow("Label1") << "Label1" << QRect(96, 648, 110, 20) << false << "Zeit in Sekunden";
        QTest::newRow("Label2") << "Label2" << QRect(429, 326, 511, 32) << false
                                << "Keine Bilder im gewählten Verzeichnis!";
        QTest::newRow("Label3") << "Label3" << QRect(32, 16, 1, 1) << true << "";
        QTest::newRow("Image2") << "Image2" << QRect(120, 552, 40, 40) << false << "";
        QTest::newRow("Image3") << "Image3" << QRect(176, 552, 40, 40) << false << "";
        QTest::newRow("Image4") << "Image4" << QRect(32, 552, 44, 40) << true << "";
        QTest::newRow("Image5") << "Image5" << QRect(280, 552, 40, 40) << true << "";
        QTest::newRow("Label4") << "Label4" << QRect(208, 648, 1, 1) << false << "";
        QTest::newRow("Edit1") << "Edit1" << QRect(32, 720, 140, 30) << true << "";
        QTest::newRow("Image6") << "Image6" << QRect(186, 720, 30, 30) << true << "";
    }
    void startState()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(bool, visible);
        QFETCH(QString, caption);
        TForm1 form;
        // isVisible() is true only once the parents are shown too, so without this the rows that
        // expect true would fail.
        form.show();
        auto *control = form.findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        QCOMPARE(control->isVisible(), visible);
        // The casts give null for other classes, so each row gets just the extra checks that fit
        // its control.
        if (auto *label = qobject_cast<Label *>(control))
            QCOMPARE(label->caption(), caption);
        if (auto *button = qobject_cast<ImageButton *>(control)) {
            QCOMPARE(button->pixmap().size(), geometry.size()); // the picture has the button's size
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    void windowAndSettings()
    {
        TForm1 form;
        // Nothing here assigns the global Form1, so building the form must have set it.
        QCOMPARE(Form1, &form);
        QCOMPARE(form.objectName(), QStringLiteral("Form1"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Fotarion"));
        QCOMPARE(form.pos(), QPoint(49, 12));
        QCOMPARE(form.size(), QSize(1200, 769));
        QCOMPARE(form.Timer1->enabled(), false);
        QCOMPARE(form.Timer1->interval(), 2000);
        QCOMPARE(form.TrackBar1->minimum(), 2);
        QCOMPARE(form.TrackBar1->maximum(), 10);
        QCOMPARE(form.TrackBar1->value(), 2);
        QCOMPARE(form.TrackBar1->pageStep(), 2);
        QCOMPARE(form.TrackBar1->singleStep(), 1);
        QCOMPARE(form.TrackBar1->tickInterval(), 1);
        // 1 lies below the minimum of 2: the selection start has to be kept as set, not clamped to
        // the range.
        QCOMPARE(form.TrackBar1->selectionStart(), 1);
        QCOMPARE(form.TrackBar1->selectionEnd(), 10);
        QCOMPARE(form.ListBox1->count(), 0);
        QCOMPARE(form.ListBox1->itemIndex(), -1);
        QCOMPARE(form.ListBox1->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(form.Label2->font().pixelSize(), 27);
        QCOMPARE(form.Edit1->font().pixelSize(), 18);
        QCOMPARE(form.Edit1->text(), QString());
    }

    void tabOrder()
    {
        TForm1 form;
        QStringList order;
        // The focus chain is a ring through the window's widgets, so the walk ends when it is back
        // at ListBox1. The do-while is needed because it also starts there. Visibility is not
        // looked at, which is why TrackBar1 is expected although it starts hidden.
        QWidget *w = form.ListBox1;
        do {
            if (w->focusPolicy() & Qt::TabFocus)
                order << w->objectName();
            w = w->nextInFocusChain();
        } while (w != form.ListBox1);
        QCOMPARE(order, QStringList({"ListBox1", "TrackBar1", "Edit1"}));
    }

    // The label shows the start directory as it is, "&" included.
    void label5NamesTheStartDirectory()
    {
        QTemporaryDir temp;
        const QString dir = temp.path() + QStringLiteral("/Fotos & Urlaub");
        QVERIFY(QDir().mkpath(dir));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir));
        TForm1 form;
        // Put back as soon as the form exists: the label must have taken the directory while the
        // form was built, and the temporary folder is no longer the current one when it is
        // removed.
        QDir::setCurrent(before);
        const QString expected = QStringLiteral("Suchen in: ") + dir;
        QCOMPARE(form.Label5->caption(), expected);
        QCOMPARE(form.Label5->textFormat(), Qt::PlainText);
        // Grown to the caption on one line, from its own corner.
        QCOMPARE(form.Label5->pos(), QPoint(32, 693));
        QVERIFY(form.Label5->width() >= form.Label5->fontMetrics().horizontalAdvance(expected));
        // Less than two line heights means that the caption has not wrapped.
        QVERIFY(form.Label5->height() < 2 * form.Label5->fontMetrics().height());
    }

    // Deeper than PATH_MAX: made and removed step by step, since no call
    // takes the whole path.
    void label5NamesADeepStartDirectory()
    {
        QTemporaryDir temp;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(temp.path()));
        const QByteArray step(200, 'v');
        int depth = 0;
        // Declared after temp, so it runs before temp removes its folder. depth counts only steps
        // that were both made and entered, so the loop climbs out of and removes exactly those.
        const auto cleanup = qScopeGuard([&] {
            for (; depth > 0; --depth) {
                if (::chdir("..") != 0 || ::rmdir(step.constData()) != 0)
                    break;
            }
            QDir::setCurrent(before);
        });
        // Links are resolved, as the system reports the current directory without them.
        QString expected = QDir(temp.path()).canonicalPath();
        // With a PATH_MAX of 4096 the path must exceed 8192 characters; each round adds 201, so it
        // takes about 41 levels.
        while (expected.size() <= 2 * PATH_MAX) {
            QVERIFY(::mkdir(step.constData(), 0700) == 0 && ::chdir(step.constData()) == 0);
            ++depth;
            expected += u'/' + QString::fromLatin1(step);
        }
        TForm1 form;
        QCOMPARE(form.Label5->caption(), QStringLiteral("Suchen in: ") + expected);
    }

    void onlyTheSearchFieldFollowsTheBottomEdge()
    {
        TForm1 form;
        form.show();
        form.resize(1300, 900);
        // The form grows from 769 to 900, by 131, so the field moves from 720 to 851. The extra
        // width changes nothing.
        QCOMPARE(form.Edit1->geometry(), QRect(32, 851, 140, 30));
        QCOMPARE(form.Image6->geometry(), QRect(186, 720, 30, 30));
        QCOMPARE(form.ListBox1->geometry(), QRect(32, 40, 288, 496));
    }

    // Last: ending is for good.
    void closeBoxEndsAndTicksStop()
    {
        TForm1 form;
        form.show();
        int steps = 0;
        connect(form.Timer1, &Timer::timeout, this, [&] { ++steps; });
        // Called directly, so no waiting is needed and the timer may stay disabled; this first
        // tick proves that the counter is connected.
        form.Timer1->tick();
        QCOMPARE(steps, 1);
        form.close();
        QVERIFY(Application::instance()->ending());
        QVERIFY(form.isVisible()); // stays until the loop has finished its pass
        form.Timer1->tick();
        QCOMPARE(steps, 1);
    }
};

WENDORA_TEST_MAIN(TestMainWindow)

#include "tst_mainwindow.moc"
