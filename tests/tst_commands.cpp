// SPDX-License-Identifier: MIT
#include "modal.h"
#include "listing.h"
#include "windowfixture.h"
#include "files/currentdir.h"

#include "toolkit/application.h"
#include "toolkit/timer.h"

#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QtTest>
#include "testmain.h"

using namespace Qt::StringLiterals;

namespace {

// p1.jpg, p2.jpg, ... of 10, 20, ... pixels wide: the width of the picture
// in the view tells which one it is.
void addNumbered(PictureFolder &pictures, int count)
{
    // Counts from 1, so no picture gets a width of zero: p1.jpg is 10 pixels wide, p3.jpg is 30.
    for (int i = 1; i <= count; ++i)
        pictures.add("p" + QByteArray::number(i) + ".jpg", {10 * i, 10});
}

// Turns the width in the view back into a name, so a 30 pixel wide picture gives "p3.jpg". It fits
// only folders filled by addNumbered. The wait comes first because a picture may still be loading
// when a key or click returns.
QString shownEntry(const TForm1 &form)
{
    waitIdle();
    return QString::fromLatin1("p%1.jpg").arg(form.Image1->picture().width() / 10);
}

} // namespace

// Every test builds its own form, most also a folder of pictures and a WindowScript, works the
// controls as a user would and then compares the list, the view, the labels and the messages
// collected in script.reports. Qt Test runs the slots in the order they are declared, which is why
// the one that ends the application has to stay at the bottom.
class TestCommands : public QObject
{
    Q_OBJECT
private slots:
    // The current directory belongs to the whole process, so it is noted before each test function
    // and each data row.
    void init() { m_start = QDir::currentPath(); }
    // Runs after a failed test too, when the test's local objects are already gone. Without it the
    // next test would start in a folder entered by the one before.
    void cleanup() { QDir::setCurrent(m_start); }

    // Of the five files three count as pictures: the ending .jpg matches in any case, while .jpeg
    // and .png stay out of the list.
    void folderWithThreePictures()
    {
        PictureFolder pictures;
        pictures.add("a.jpg", {640, 480});
        pictures.add("B.JPG", {300, 200});
        pictures.add("c.Jpg", {200, 300});
        pictures.add("d.jpeg", {10, 10});
        pictures.add("e.png", {10, 10});
        TForm1 form;
        // A child widget counts as visible only while its window is shown, so the isVisible()
        // checks below need this.
        form.show();
        WindowScript script;
        chooseFolder(script, pictures.path());

        QVERIFY(script.reports.isEmpty());
        QCOMPARE(CurrentDirectory::path(), pictures.path());
        QVERIFY(QDir::setCurrent(pictures.path())); // for the test's own reads
        // In the directory's own order.
        QStringList expected;
        for (const QByteArray &name : plainListing()) {
            if (name.toLower().endsWith(".jpg"))
                expected << QString::fromUtf8(name);
        }
        // Guards the comparisons that follow: if the test's own listing came out empty, two empty
        // lists would compare as equal.
        QCOMPARE(expected.size(), 3);
        QCOMPARE(listed(form), expected);
        QCOMPARE(PictureNames, expected);
        QCOMPARE(form.ListBox1->itemIndex(), 0);
        // The view keeps its box of 800 by 600 whatever it shows; the picture's own size is
        // compared separately below.
        QCOMPARE(form.Image1->geometry(), QRect(344, 40, 800, 600));
        // Which file comes first depends on the directory, so the expected size is read from that
        // file. The bare name resolves because the test entered the folder above.
        const QImage first(expected[0]);
        QCOMPARE(form.Image1->picture().size(), first.size());
        QVERIFY(form.Image2->isVisible() && form.Image3->isVisible() && form.Label4->isVisible());
        QCOMPARE(form.Label4->caption(), QString());
        QVERIFY(!form.Label2->isVisible());
        QCOMPARE(form.Label3->caption(), pictures.path());
        QCOMPARE(form.Label5->caption(), "Suchen in: " + pictures.path());
        // Choosing a folder brings up the slideshow controls but does not start the show.
        QVERIFY(!form.Timer1->enabled());
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        // Written in the order that the case-insensitive sort in search() produces. It goes by
        // code point, so "Haus.jpg" comes before "Häuser.jpg", because a (U+0061) is less than ä
        // (U+00E4).
        QTest::addColumn<QStringList>("found");
        QTest::newRow("fragment in any case") << "urlaub" << QStringList({"see-urlaub.jpg", "Urlaub_2019.JPG"});
        QTest::newRow("typed in upper case") << "URLAUB" << QStringList({"see-urlaub.jpg", "Urlaub_2019.JPG"});
        // Case folding has to reach beyond ASCII: Ä must match ä, yet not the plain a of
        // "Haus.jpg".
        QTest::newRow("umlaut typed in upper case") << u"H\u00C4US"_s << QStringList({u"H\u00E4user.jpg"_s});
        QTest::newRow("empty lists all") << ""
                                         << QStringList({"Haus.jpg", u"H\u00E4user.jpg"_s, "see-urlaub.jpg", "Urlaub_2019.JPG"});
        // The question mark stands for one character, not one byte: ä takes two bytes in UTF-8, so
        // matching on bytes would miss "Häuser.jpg".
        QTest::newRow("wildcard typed") << "h?us" << QStringList({"Haus.jpg", u"H\u00E4user.jpg"_s});
        QTest::newRow("no match") << "nichts" << QStringList();
        // No file name can contain a slash, so the search ends without a match and without a
        // message; it does not look in the parent folder.
        QTest::newRow("path separator") << "../" << QStringList();
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        PictureFolder pictures;
        pictures.add("Urlaub_2019.JPG", {40, 30});
        pictures.add("see-urlaub.jpg", {40, 30});
        pictures.add("Haus.jpg", {40, 30});
        // The two escapes are the UTF-8 bytes of ä. A hex escape takes in every hex digit that
        // follows, and it ends here because u is not one.
        pictures.add("H\xC3\xA4user.jpg", {40, 30});
        // Matches "urlaub" by name but not by ending: a search still lists nothing but .jpg files.
        pictures.add("urlaub.txt", {40, 30});
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, pictures.path());
        // This also starts the show, so the check of Timer1 below can tell whether the search left
        // it running.
        click(form.Image2); // the slideshow controls are shown
        form.Edit1->setText(text);
        click(form.Image6);

        QStringList names = listed(form);
        // The directory may return its entries in any order, so they are sorted before the
        // comparison.
        names.sort(Qt::CaseInsensitive);
        QCOMPARE(names, found);
        QVERIFY(script.reports.isEmpty());
        QCOMPARE(form.Edit1->text(), text);
        QCOMPARE(form.Label3->caption(), pictures.path());
        QVERIFY(form.Timer1->enabled()); // the show is not touched
        const bool some = !found.isEmpty();
        QCOMPARE(form.Label2->isVisible(), !some);
        // The casts give the braced list a single element type; it could not be deduced from
        // pointers to different widget classes.
        for (QWidget *w : {static_cast<QWidget *>(form.Image2), static_cast<QWidget *>(form.Image3),
                           static_cast<QWidget *>(form.Label4), static_cast<QWidget *>(form.Label3)})
            QCOMPARE(w->isVisible(), some);
        // Without a match the slider and its label are hidden as well, although the show was
        // started before, and the view and the selection are emptied.
        if (!some) {
            QVERIFY(!form.TrackBar1->isVisible() && !form.Label1->isVisible());
            QVERIFY(form.Image1->picture().isEmpty());
            QCOMPARE(form.ListBox1->itemIndex(), -1);
        }
    }

    void searchBeforeAnyFolderLooksInTheStartDirectory()
    {
        PictureFolder pictures;
        pictures.add("start.jpg", {40, 30});
        // No folder is chosen in this test, so the search has to fall back on the directory the
        // process is in.
        QDir::setCurrent(pictures.path());
        TForm1 form;
        WindowScript script;
        click(form.Image6);
        QCOMPARE(listed(form), QStringList({"start.jpg"}));
        QCOMPARE(form.Label5->caption(), "Suchen in: " + pictures.path());
    }

    // Keys and clicks show the entry; selections the program makes do not.
    void userMovesThroughTheList()
    {
        PictureFolder pictures;
        addNumbered(pictures, 3);
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, pictures.path());
        // The order is the directory's, so names[1] may well be p3.jpg. The checks below therefore
        // go by position in the list, not by number.
        const QStringList names = listed(form);
        const auto shown = [&] { return shownEntry(form); };
        QCOMPARE(shown(), names[0]);

        QTest::keyClick(form.ListBox1, Qt::Key_Down);
        QCOMPARE(shown(), names[1]);
        QTest::keyClick(form.ListBox1, Qt::Key_End);
        QCOMPARE(shown(), names[2]);
        QTest::keyClick(form.ListBox1, Qt::Key_Down); // the last entry stays
        QCOMPARE(form.ListBox1->itemIndex(), 2);
        QCOMPARE(shown(), names[2]);
        QTest::keyClick(form.ListBox1, Qt::Key_Home);
        QCOMPARE(shown(), names[0]);

        // The rectangle is in viewport coordinates, which is why the click goes to the viewport
        // and not to the list widget itself.
        const QRect second = form.ListBox1->itemRect(1);
        QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(form.ListBox1->itemIndex(), 1);
        QCOMPARE(shown(), names[1]);

        // From here the selection is on entry 2 while the view still shows entry 1. The clicks
        // below rely on this difference to tell a moved selection from a reload.
        form.ListBox1->setItemIndex(2);
        QCOMPARE(shown(), names[1]);

        // As in a list box: only the left button selects, Ctrl+click keeps
        // the selection, Left and Right move like Up and Down.
        QWidget *rows = form.ListBox1->viewport();
        const auto selected = [&] { return form.ListBox1->selectionModel()->selectedRows(); };
        // If one of these buttons selected row 0, the index would change to 0; if it merely
        // reloaded the selected entry, the view would change to names[2]. Neither may happen, for
        // a single or a double click.
        for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            QTest::mouseClick(rows, button, {}, form.ListBox1->itemRect(0).center());
            QTest::mouseDClick(rows, button, {}, form.ListBox1->itemRect(0).center());
            QCOMPARE(form.ListBox1->itemIndex(), 2);
            QCOMPARE(shown(), names[1]);
        }
        // Qt's item views normally take Ctrl+click on a selected row as a request to deselect it.
        // Here the row stays selected and is loaded, so the view catches up from entry 1 to entry
        // 2.
        QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, form.ListBox1->itemRect(2).center());
        QCOMPARE(shown(), names[2]);
        QCOMPARE(selected().size(), 1);
        // Ctrl+Space is the keyboard's way to toggle a row in Qt's views, and it must not clear
        // the selection either.
        QTest::keyClick(form.ListBox1, Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(selected().size(), 1);
        QTest::keyClick(form.ListBox1, Qt::Key_Left);
        QCOMPARE(shown(), names[1]);
        // value(0) gives an invalid index with row -1 if nothing is selected, so an empty
        // selection fails the comparison instead of reading past the end.
        QCOMPARE(selected().value(0).row(), 1);
        QTest::keyClick(form.ListBox1, Qt::Key_Right);
        QTest::keyClick(form.ListBox1, Qt::Key_Right); // the last entry stays
        QCOMPARE(form.ListBox1->itemIndex(), 2);
        QCOMPARE(shown(), names[2]);
        QVERIFY(script.reports.isEmpty());
    }

    // Repeats of a held key that queued up while a picture loaded move the
    // selection each and load once; the key's release loads what is left.
    // Separate presses load each.
    void heldKeyLoadsOnceForTheRepeatsThatQueued()
    {
        PictureFolder pictures;
        // Eight entries are just enough: the selection goes from 0 to 1, 4, 5 and finally 7, the
        // last index.
        addNumbered(pictures, 8);
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, pictures.path());
        const QStringList names = listed(form);
        const auto shown = [&] { return shownEntry(form); };
        int loads = 0;
        // Both signals that ask for a load go into one count, so the test does not depend on which
        // of them carries a given load.
        connect(form.ListBox1, &ListBox::userClick, this, [&] { ++loads; });
        connect(form.ListBox1, &ListBox::heldMove, this, [&] { ++loads; });
        // Posted events wait in the queue, so the repeats are all there before the first press is
        // handled; QTest::keyClick would deliver each one at once. The queue takes ownership of
        // the event, so it must come from new and is not deleted here.
        const auto post = [&](QEvent::Type type, bool repeat) {
            QCoreApplication::postEvent(form.ListBox1, new QKeyEvent(type, Qt::Key_Down, Qt::NoModifier, QString(), repeat));
        };

        // This press moves from 0 to 1 and loads. The three repeats then move on to 4 and share
        // one load, which makes two loads in all.
        post(QEvent::KeyPress, false);
        for (int i = 0; i < 3; ++i) {
            // A held key arrives as pairs of release and press, both marked as repeats. Such a
            // release must not be taken for the user letting go.
            post(QEvent::KeyRelease, true);
            post(QEvent::KeyPress, true);
        }
        // The load the repeats posted runs in a later pass.
        QTRY_COMPARE(loads, 2); // the first press, then the repeats once
        // QTRY_COMPARE stops as soon as the count reaches 2. One more pass gives a surplus load
        // the chance to show itself.
        QCoreApplication::processEvents();
        QCOMPARE(loads, 2);
        QCOMPARE(form.ListBox1->itemIndex(), 4);
        QCOMPARE(shown(), names[4]);

        // Let go before the posted load ran: the release loads, once.
        post(QEvent::KeyRelease, true);
        post(QEvent::KeyPress, true);
        // Not marked as a repeat, so this is the real release. The repeat before it moved from 4
        // to 5, and that entry is what gets loaded.
        post(QEvent::KeyRelease, false);
        QCoreApplication::processEvents();
        // The second pass is for the load that the repeat posted: if the release had not settled
        // it, the count would reach 4.
        QCoreApplication::processEvents();
        QCOMPARE(loads, 3);
        QCOMPARE(shown(), names[5]);

        QTest::keyClick(form.ListBox1, Qt::Key_Down);
        QTest::keyClick(form.ListBox1, Qt::Key_Down);
        // Two separate presses add two loads, 3 to 5, and move from 5 to 7.
        QCOMPARE(loads, 5);
        QCOMPARE(shown(), names[7]);
        QVERIFY(script.reports.isEmpty());
    }

    // No folder has been chosen, so there is no row under the click and none for the key to move
    // to.
    void clickOnEmptyListDoesNothing()
    {
        TForm1 form;
        form.show();
        WindowScript script;
        QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClick(form.ListBox1, Qt::Key_Down);
        QVERIFY(script.reports.isEmpty());
    }

    void folderWithoutPictures()
    {
        PictureFolder pictures, empty;
        pictures.add("a.jpg", {40, 30});
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, empty.path());
        QVERIFY(form.Label2->isVisible());
        QCOMPARE(form.Label2->caption(), QStringLiteral("Keine Bilder im gewählten Verzeichnis!"));
        // Hidden, but its caption already follows the new folder, as checked below, so it is right
        // when a search brings the label back.
        QVERIFY(!form.Label3->isVisible());
        // The labels name where a search will look.
        QCOMPARE(form.Label5->caption(), "Suchen in: " + empty.path());
        QCOMPARE(form.Label3->caption(), empty.path());
        // Added after the folder was listed, so it can be found only if the search reads the
        // directory again.
        empty.add("neu.jpg", {40, 30});
        click(form.Image6);
        QCOMPARE(listed(form), QStringList({"neu.jpg"}));
        QVERIFY(form.Label3->isVisible());
        QCOMPARE(form.Label3->caption(), empty.path());

        chooseFolder(script, pictures.path());
        QVERIFY(form.Label3->isVisible());
        QVERIFY(!form.Label2->isVisible());
        QCOMPARE(form.Label3->caption(), pictures.path());
    }

    void folderThatCannotBeEntered()
    {
        PictureFolder pictures;
        pictures.add("a.jpg", {40, 30});
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, pictures.path());
        // This subfolder is never created. The failed change must leave the current directory, the
        // list and both labels as the first folder set them.
        const QString gone = pictures.path() + QStringLiteral("/weg");
        chooseFolder(script, gone);
        QCOMPARE(script.reports, QStringList({"Unable to change to folder \"" + gone + "\"."}));
        QCOMPARE(CurrentDirectory::path(), pictures.path());
        QCOMPARE(listed(form), QStringList({"a.jpg"}));
        QCOMPARE(form.Label3->caption(), pictures.path());
        QCOMPARE(form.Label5->caption(), "Suchen in: " + pictures.path());
    }

    void cancelledChooserChangesNothing()
    {
        TForm1 form;
        WindowScript script;
        const QString label = form.Label5->caption();
        click(form.Image4);
        QCOMPARE(CurrentDirectory::path(), m_start);
        QCOMPARE(form.Label5->caption(), label);
        QVERIFY(!form.Label2->isVisible());
    }

    // The list keeps its entries and selection; the view keeps its picture.
    void firstPictureFailsToLoad()
    {
        PictureFolder good, bad;
        good.add("good.jpg", {40, 30});
        // The name ends in .jpg but the content is a PNG signature, so the file is listed by its
        // name and then refused for its content.
        bad.addRaw("bad.jpg", QByteArray("\x89PNG\r\n\x1a\n", 8));
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, good.path());
        // The cache key identifies one particular image in memory. Finding the same key later
        // proves that the picture was kept, which comparing pixels could not tell from a reload of
        // an equal one.
        const qint64 held = form.Image1->picture().drawn().cacheKey();
        chooseFolder(script, bad.path());
        QCOMPARE(script.reports, QStringList({"Wrong image format."}));
        QCOMPARE(listed(form), QStringList({"bad.jpg"}));
        QCOMPARE(form.ListBox1->itemIndex(), 0);
        QCOMPARE(form.Image1->picture().drawn().cacheKey(), held);
        QCOMPARE(form.Label3->caption(), bad.path());
    }

    // Play, Stop and the seconds label come with the list, also when its
    // first picture fails to load.
    void listedFolderCanBePlayed()
    {
        PictureFolder bad;
        bad.addRaw("bad.jpg", "kein Bild");
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, bad.path());
        QCOMPARE(script.reports, QStringList({"Wrong image format."}));
        QVERIFY(form.Image2->isVisible() && form.Image3->isVisible() && form.Label4->isVisible());
        QVERIFY(!form.Label2->isVisible());
        // Nothing was loaded before, so the view stays empty; with an earlier picture it would
        // have kept that one.
        QVERIFY(form.Image1->picture().isEmpty());
    }

    // A folder name with control characters keeps both labels one line
    // high; each such character shows as its symbol, the rest as it is.
    void folderNameWithControlCharacters_data()
    {
        QTest::addColumn<QString>("name");
        // The symbol for a control character is U+2400 plus its code: newline 0x0A becomes U+240A
        // and escape 0x1B becomes U+241B. Delete, 0x7F, lies outside that run and has its own
        // symbol, U+2421.
        QTest::addColumn<QString>("shown");
        QTest::newRow("newline") << QStringLiteral("Urlaub\n2024") << QStringLiteral("Urlaub\u240A2024");
        QTest::newRow("tab, return, delete") << QStringLiteral("a\tb\rc\x7F") << QStringLiteral("a\u2409b\u240Dc\u2421");
        QTest::newRow("escape") << QStringLiteral("\x1B[2J") << QStringLiteral("\u241B[2J");
        QTest::newRow("no control character") << QStringLiteral("Grüße € 2024") << QStringLiteral("Grüße € 2024");
    }
    void folderNameWithControlCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        PictureFolder parent;
        const QString folder = parent.path() + u'/' + name;
        QVERIFY(QDir().mkdir(folder));
        // The folder must exist by now, since the picture goes into it. The helper takes the name
        // as bytes, hence encodeName.
        parent.add(QFile::encodeName(name) + "/a.jpg", {40, 30});
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, folder);
        QVERIFY(script.reports.isEmpty());
        // Finding the file shows that the real name was used to enter the folder; the symbols
        // appear in the captions alone.
        QCOMPARE(listed(form), QStringList({"a.jpg"}));
        // A caption with a raw line break would need at least two lines of text, so a height below
        // two font heights means one line.
        for (Label *label : {form.Label3, form.Label5})
            QVERIFY2(label->height() < 2 * label->fontMetrics().height(), qPrintable(label->objectName()));
        QCOMPARE(form.Label3->caption(), parent.path() + u'/' + shown);
        QCOMPARE(form.Label5->caption(), "Suchen in: " + parent.path() + u'/' + shown);
    }

    // Before a search, a current folder that was removed is entered again by
    // the path the search label names.
    void searchAfterTheFolderWasRemoved_data()
    {
        QTest::addColumn<bool>("madeAgain");
        QTest::newRow("made again") << true;
        QTest::newRow("gone") << false;
    }
    void searchAfterTheFolderWasRemoved()
    {
        QFETCH(bool, madeAgain);
        PictureFolder parent;
        const QString folder = parent.path() + QStringLiteral("/Fotos");
        QVERIFY(QDir().mkdir(folder));
        parent.add("Fotos/alt.jpg", {40, 30});
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, folder);
        QCOMPARE(listed(form), QStringList({"alt.jpg"}));
        QVERIFY(QDir(folder).removeRecursively());
        if (madeAgain) {
            // A directory made again under the same path is a new one. A handle on the removed
            // directory would not see its files, so the path has to be entered afresh.
            QVERIFY(QDir().mkdir(folder));
            // Name and size both differ from the old file, 30 by 40 against 40 by 30, so a
            // leftover entry or picture cannot pass for the new one.
            parent.add("Fotos/neu.jpg", {30, 40});
        }
        click(form.Image6);
        if (madeAgain) {
            QVERIFY(script.reports.isEmpty());
            QCOMPARE(listed(form), QStringList({"neu.jpg"}));
            QCOMPARE(form.Image1->picture().size(), QSize(30, 40));
        } else {
            QCOMPARE(script.reports, QStringList({"Unable to change to folder \"" + folder + "\"."}));
            // The old list stays when the folder cannot be entered, although its files are gone.
            QCOMPARE(listed(form), QStringList({"alt.jpg"}));
        }
        QCOMPARE(form.Label5->caption(), "Suchen in: " + folder);
    }

    void nameThatIsNotUtf8()
    {
        PictureFolder pictures;
        const QByteArray latin1("\xC4rger.jpg"); // "Ärger.jpg" from an old archive
        pictures.add(latin1, {70, 50});
        TForm1 form;
        form.show();
        WindowScript script;
        chooseFolder(script, pictures.path());
        QVERIFY(script.reports.isEmpty());
        QCOMPARE(form.ListBox1->count(), 1);
        // The first byte is not valid UTF-8 here, so how it is displayed is left open and just the
        // rest of the name is compared.
        QVERIFY(form.ListBox1->itemText(0).endsWith(QStringLiteral("rger.jpg")));
        QCOMPARE(form.Image1->picture().size(), QSize(70, 50));
        // A name that does not survive decoding cannot be removed through QFile, so the raw bytes
        // are tried as well. Whichever call comes too late simply fails, and its result is
        // ignored.
        QFile::remove(QFile::decodeName(pictures.bytesPath(latin1)));
        ::unlink(pictures.bytesPath(latin1).constData());
    }

    // Qt's own dialog, chosen by typing the path; nothing may be written.
    void realChooserWritesNothing()
    {
        PictureFolder pictures;
        pictures.add("a.jpg", {40, 30});
        TForm1 form;
        form.show();
        // The dialog takes keys once its path field has the focus.
        const auto pathField = [](QWidget *) { return qobject_cast<QLineEdit *>(QApplication::focusWidget()); };
        // Must exist before the click that opens the dialog. The first function answers the
        // dialog; the second tells when it is ready, which is when the focused line edit belongs
        // to the dialog and not to another window.
        const ModalAnswer answer(
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Wähle ein Verzeichnis"));
                QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
                QLineEdit *edit = pathField(modal);
                edit->setText(pictures.path());
                QTest::keyClick(edit, Qt::Key_Return);
            },
            [&](QWidget *modal) { return pathField(modal) && pathField(modal)->window() == modal; });
        click(form.Image4);
        QCOMPARE(listed(form), QStringList({"a.jpg"}));
        // Hidden and system entries count too, because settings and caches usually go into
        // directories whose names start with a dot. main() has pointed HOME at an empty directory.
        QDirIterator written(qEnvironmentVariable("HOME"), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        QVERIFY2(!written.hasNext(), qPrintable(written.hasNext() ? written.next() : QString()));
    }

    // Each control's signal goes through the handler wrapper: a failing
    // handler is reported there and the error never reaches the caller.
    void errorsStayInTheHandler_data()
    {
        QTest::addColumn<QString>("control");
        for (const char *control : {"folder", "search", "list", "play", "slider", "tick"})
            QTest::newRow(control) << control;
    }
    void errorsStayInTheHandler()
    {
        QFETCH(QString, control);
        PictureFolder pictures;
        pictures.add("a.jpg", {40, 30});
        pictures.add("b.jpg", {30, 40});
        TForm1 form;
        form.show();
        WindowScript script;
        script.folder = pictures.path();
        // The other commands need a list to work on. For "folder" the choice itself is the command
        // under test, so nothing is listed beforehand.
        if (control != "folder") {
            chooseFolder(script, pictures.path());
            QVERIFY(script.reports.isEmpty());
        }
        // Whatever the command loads next is broken.
        for (const QByteArray name : {"a.jpg", "b.jpg"})
            pictures.addRaw(name, "kein Bild");

        // The signals are emitted directly, so an exception that escaped a connected handler would
        // come out of the emit and be seen by the check below.
        const auto use = [&] {
            if (control == "folder") {
                emit form.Image4->clicked();
            } else if (control == "search") {
                emit form.Image6->clicked();
            } else if (control == "list") {
                emit form.ListBox1->userClick();
            } else if (control == "play") {
                emit form.Image2->clicked();
            } else if (control == "slider") {
                emit form.TrackBar1->mouseUp();
            } else {
                // With the timer off no real tick can slip in and add a second report. Starting
                // from entry 0 leaves entry 1 as the next one to load.
                form.Timer1->setEnabled(false);
                form.ListBox1->setItemIndex(0);
                form.Timer1->tick();
            }
        };
        QVERIFY_THROWS_NO_EXCEPTION(use());
        // A load may still be running when the emit returns, so its message can be counted only
        // after the wait. Exactly one is expected.
        QVERIFY(waitIdle());
        QCOMPARE(script.reports, QStringList({"Wrong image format."}));
    }

    // Last: ending is for good.
    void exitButtonEnds()
    {
        TForm1 form;
        click(form.Image5);
        QVERIFY(Application::instance()->ending());
    }

private:
    QString m_start;
};

int main(int argc, char *argv[])
{
    // An empty home, to see whether anything gets written there.
    QTemporaryDir home;
    // Set before the application is created, so that whatever looks up the home directory at
    // startup already gets this one.
    qputenv("HOME", home.path().toLocal8Bit());
    // These variables take precedence over HOME. Once unset, their defaults lie below it, where
    // the test looks for written files.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qunsetenv(name);
    return runWithApplication<TestCommands>(argc, argv);
}

#include "tst_commands.moc"
