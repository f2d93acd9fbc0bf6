// SPDX-License-Identifier: MIT
// What a screen reader learns about the window's controls.
#include "browser/unit1.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QtTest>
#include "testmain.h"

class TestAccessibility : public QObject
{
    Q_OBJECT
private slots:
    // Each row pairs a control's object name, by which findChild looks it up, with the role and
    // the exact German name expected of it.
    void namesInGerman_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("Image2") << "Image2" << QAccessible::Button << "Diashow starten";
        QTest::newRow("Image3") << "Image3" << QAccessible::Button << "Diashow anhalten";
        QTest::newRow("Image4") << "Image4" << QAccessible::Button << "Verzeichnis wählen";
        QTest::newRow("Image5") << "Image5" << QAccessible::Button << "Programm beenden";
        QTest::newRow("Image6") << "Image6" << QAccessible::Button << "Suchen";
        QTest::newRow("ListBox1") << "ListBox1" << QAccessible::List << "Bilder";
        QTest::newRow("TrackBar1") << "TrackBar1" << QAccessible::Slider << "Zeit in Sekunden";
        QTest::newRow("Edit1") << "Edit1" << QAccessible::EditableText << "Suchtext";
        QTest::newRow("Image1") << "Image1" << QAccessible::Client << "Bild";
    }
    void namesInGerman()
    {
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        TForm1 form;
        form.show();
        auto *widget = form.findChild<QWidget *>(control);
        QVERIFY(widget);
        // The interface belongs to Qt's accessibility cache and is not deleted here.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        const QString description = iface->text(QAccessible::Description);
        QVERIFY(!description.isEmpty());
        // A description that merely repeats the name fails.
        QVERIFY(description != name);
        QVERIFY2(widget->toolTip().isEmpty(), "nothing visible: no tooltips");
    }

    // Pressing a picture-button through the screen reader clicks it.
    void pressClicks()
    {
        TForm1 form;
        form.show();
        QSignalSpy clicked(form.Image3, &ImageButton::clicked);
        QAccessibleActionInterface *actions = QAccessible::queryAccessibleInterface(form.Image3)->actionInterface();
        QVERIFY(actions);
        // The list must match exactly: a further action beside press, such as setting the focus,
        // fails the test.
        QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        actions->doAction(QAccessibleActionInterface::pressAction());
        // No event loop runs in between, so the click has to be emitted before doAction returns; a
        // queued one would count 0 here.
        QCOMPARE(clicked.count(), 1);
    }
};

// The generated main sets up the Application before it constructs the test object, since the forms
// are widgets and need an application object to exist first.
WENDORA_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
