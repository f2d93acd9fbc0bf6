// SPDX-License-Identifier: MIT
// Names and entries a user's folder may hold, through the real scan and load.
#include "awaited.h"
#include "files/currentdir.h"
#include "windowfixture.h"

#include "toolkit/application.h"

#include <QtTest>
#include "testmain.h"
#include <sys/stat.h>
#include <unistd.h>

// Puts one awkward entry, or a hundred thousand files, into a temporary folder, lets the form scan
// it and load an entry, then checks the list, the picture and the messages gathered in a
// WindowScript. A row's kind decides how its entry is made and whether it is deleted between scan
// and load. The current directory belongs to the whole process, so init() saves it and cleanup()
// restores it around each row.
class TestHostile : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_start = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(m_start); }

    void entries_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("report"); // empty: the picture is shown
        QTest::newRow("spaces") << QByteArray("mit Leer zeichen.jpg") << "picture" << "";
        QTest::newRow("quotes") << QByteArray("\"zitat\" 'x'.jpg") << "picture" << "";
        QTest::newRow("ampersand") << QByteArray("Tom & Jerry.jpg") << "picture" << "";
        QTest::newRow("percent") << QByteArray("100%s%n.jpg") << "picture" << "";
        QTest::newRow("newline") << QByteArray("zwei\nZeilen.jpg") << "picture" << "";
        QTest::newRow("leading dash") << QByteArray("-rf.jpg") << "picture" << "";
        QTest::newRow("255 bytes") << QByteArray(251, 'x') + ".jpg" << "picture" << "";
        // The literal is split because a hex escape takes in every hex digit after it, and e is
        // one. The bytes FC and DF are not valid UTF-8 here.
        QTest::newRow("Latin-1") << QByteArray("Gr\xFC\xDF" "e.jpg") << "picture" << "";
        QTest::newRow("link loop") << QByteArray("a.jpg") << "loop" << "Unable to open file \"a.jpg\".";
        QTest::newRow("FIFO") << QByteArray("b.jpg") << "fifo" << "Unable to open file \"b.jpg\".";
        QTest::newRow("vanished") << QByteArray("weg.jpg") << "vanishes" << "Unable to open file \"weg.jpg\".";
    }
    void entries()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, kind);
        QFETCH(QString, report);
        PictureFolder folder;
        const QByteArray path = folder.bytesPath(name);
        // The link's target is its own name in its own folder, so following it never ends and
        // opening it fails.
        if (kind == "loop")
            QCOMPARE(::symlink(name.constData(), path.constData()), 0);
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        else
            folder.add(name, {30, 20});

        TForm1 form;
        form.show();
        WindowScript script;
        script.folder = folder.path();
        // The file has to be listed before it goes, so the steps run by hand: scan, delete, then
        // select and click the entry. The first scan must find 0 because the current directory is
        // still the start folder.
        if (kind == "vanishes") {
            QCOMPARE(awaited(form.ScanPictures(QStringLiteral("*.jpg"))), 0); // still in the start folder
            awaited(CurrentDirectory::enter(folder.path()));
            QCOMPARE(awaited(form.ScanPictures(QStringLiteral("*.jpg"))), 1);
            ::unlink(path.constData());
            form.ListBox1->setItemIndex(0);
            emit form.ListBox1->userClick();
            QVERIFY(waitIdle());
        } else {
            click(form.Image4);
        }

        QCOMPARE(form.ListBox1->count(), 1);
        // The expected text is decoded from the same bytes by Qt, so the row with invalid UTF-8
        // needs no spelling of its own.
        QCOMPARE(form.ListBox1->itemText(0), QFile::decodeName(name));
        if (report.isEmpty()) {
            QVERIFY2(script.reports.isEmpty(), qPrintable(script.reports.join(u'|')));
            QCOMPARE(form.Image1->picture().size(), QSize(30, 20));
        } else {
            QCOMPARE(script.reports, QStringList({report}));
            QVERIFY(form.Image1->picture().isEmpty());
        }
        ::unlink(path.constData()); // QTemporaryDir cannot remove names that are not UTF-8
    }

    void hundredThousandEntries()
    {
        PictureFolder folder;
        QDir::setCurrent(folder.path());
        // Seven of every ten names end in .jpg: 70000 are listed, with 69999 as the last index,
        // and 30000 must be left out.
        for (int i = 0; i < 100000; ++i)
            QVERIFY(JpegFixtures::writeFile(i % 10 < 7 ? "bild" + QByteArray::number(i) + ".jpg" : "text" + QByteArray::number(i) + ".txt", {}));
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, folder.path());
        QCOMPARE(form.ListBox1->count(), 70000);
        QCOMPARE(form.ListBox1->itemIndex(), 0);
        QVERIFY(script.reports.isEmpty()); // empty files are empty pictures
        QTest::keyClick(form.ListBox1, Qt::Key_End);
        QCOMPARE(form.ListBox1->itemIndex(), 69999);
    }

private:
    QString m_start;
};

WENDORA_TEST_MAIN(TestHostile)

#include "tst_hostile.moc"
