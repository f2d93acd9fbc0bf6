// SPDX-License-Identifier: MIT
#include "listing.h"
#include "files/dirsearch.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Enters a folder for one test and always returns, even when a check fails.
class InDirectory
{
public:
    // The current directory belongs to the whole process, so two of these objects must nest. Each
    // test declares its InDirectory after its QTemporaryDir, so the process leaves the folder
    // before the folder is deleted.
    explicit InDirectory(const QString &path)
        : m_previous(QDir::currentPath()), m_entered(QDir::setCurrent(path)) {}
    ~InDirectory() { QDir::setCurrent(m_previous); }
    // A constructor cannot fail a Qt test, so callers must check this before creating files.
    // Otherwise they would write into the old directory.
    bool entered() const { return m_entered; }

private:
    // Must stay declared before m_entered: members initialise in declaration order, and the old
    // path has to be read before setCurrent() changes it.
    QString m_previous;
    bool m_entered;
};

bool createFile(const QByteArray &name)
{
    // O_EXCL makes a name that already exists an error, so a test cannot go on with fewer entries
    // than it asked for.
    const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

bool createSocket(const QByteArray &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and one byte is held back, so the path stays terminated. A longer
    // name would be cut short, which is why tests pass short relative names.
    std::strncpy(address.sun_path, name.constData(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // bind() is what creates the directory entry. The entry outlives the descriptor, so closing it
    // straight afterwards is fine.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Takes its list by value, so the caller's list keeps its order and can be compared with the
// result.
QList<QByteArray> sorted(QList<QByteArray> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

class TestDirSearch : public QObject
{
    Q_OBJECT

private slots:
    void mask_data();
    void mask();
    void keepsTheFileSystemOrder();
    void listsEveryKindOfEntry();
    void deletedDirectoryGivesNothing();
};

void TestDirSearch::mask_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("matches");

    // The mask is decoded from UTF-8 into a QString, while the name stays raw bytes, so rows can
    // hold names that are not valid UTF-8.
    const auto row = [](const char *tag, const char *mask, const QByteArray &name, bool matches) {
        QTest::newRow(tag) << QString::fromUtf8(mask) << name << matches;
    };
    row("upper extension", "*.jpg", "A.JPG", true);
    row("mixed extension", "*.jpg", "b.Jpg", true);
    row("same case", "*.jpg", "c.jpg", true);
    row("longer extension", "*.jpg", "d.jpeg", false);
    row("other extension", "*.jpg", "e.png", false);
    row("trailing text", "*.jpg", "x.jpgx", false);
    row("star backtracks", "*.jpg", "x.jpg.jpg", true);
    row("star inside", "*urlaub*.jpg", "Urlaub_2019.JPG", true);
    row("star inside, missing part", "*urlaub*.jpg", "Urlau_2019.jpg", false);
    row("star matches dot files", "*", ".hidden", true);
    row("double star", "**.jpg", "a.jpg", true);
    row("double star, empty run", "**.jpg", ".jpg", true);
    row("double star, other extension", "**.jpg", "a.png", false);
    row("star in the name is literal", "*a", "*ba", true);
    // Trying every way to place the five a's in 200 letters would take over two billion attempts,
    // so this row also guards against exponential backtracking.
    row("no chance after many stars", "*a*a*a*a*a*b", QByteArray(200, 'a'), false);
    row("empty mask", "", "a", false);

    row("question mark, one char", "?.jpg", "a.jpg", true);
    // The question mark counts characters, not bytes: C3 A4 is one letter in two bytes.
    row("question mark, two bytes", "?.jpg", "\xC3\xA4.jpg", true);
    row("question mark, four bytes", "?.jpg", "\xF0\x9F\x98\x80.jpg", true);
    row("question mark, not zero", "?.jpg", ".jpg", false);
    row("question mark, not two", "?.jpg", "ab.jpg", false);

    row("bracket literal", "[a].jpg", "[a].jpg", true);
    row("bracket not a class", "[a].jpg", "a.jpg", false);
    row("dot literal", "a.b", "axb", false);
    row("plus and backslash literal", "a+\\b", "a+\\b", true);
    row("backslash escapes nothing", "\\*", "x", false);

    // A star could otherwise run across the slash, so this pins that a mask containing one does
    // not match.
    row("slash", "*/*", "a/b", false);
    row("trailing slash", "*/", "sub", false);

    row("upper-case mask", "*.JPG", "a.jpg", true);
    row("upper-case mask, mixed name", "*URLAUB*", "Urlaub_2019.jpg", true);
    row("upper-case mask, other letters", "*.JPG", "a.jpx", false);
    row("upper-case mask, non-ASCII name", "*HAUS*", "H\xC3\xA4user-haus.jpg", true);
    row("upper-case mask, Latin-1 name", "*.JPG", "\xE4rger.jpg", true);
    row("upper-case umlauts, lower name", "\xC3\x84\xC3\x96\xC3\x9C*.JPG", "\xC3\xA4\xC3\xB6\xC3\xBC.jpg", true);
    row("lower umlauts, upper name", "\xC3\xA4\xC3\xB6\xC3\xBC.jpg", "\xC3\x84\xC3\x96\xC3\x9C.JPG", true);
    row("umlaut is not its base letter", "\xC3\x84*", "a.jpg", false);
    row("umlaut", "\xC3\xA4rger.jpg", "\xC3\x84RGER.JPG", true);
    row("accent", "\xC3\x89t\xC3\xA9*", "\xC3\xA9t\xC3\x89.jpg", true);
    // The literals are split because a hex escape takes every hex digit that follows, and the
    // letter e is one.
    row("sharp s, capital", "stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E", true);
    row("sharp s is one character", "stra\xC3\x9F" "e", "strasse", false);
    // The Kelvin sign, U+212A, folds to a plain k, so an ASCII mask can still match a non-ASCII
    // name.
    row("ASCII mask, Kelvin sign", "k*", "\xE2\x84\xAA.jpg", true);
    row("Latin-1 name, star", "*.jpg", "\xE4rger.jpg", true);
    // E4 followed by r is not valid UTF-8, yet the stray byte still counts as one character for
    // the question mark.
    row("Latin-1 name, question mark", "?rger.jpg", "\xE4rger.jpg", true);
    row("Latin-1 name is not decoded as Latin-1", "\xC3\xA4rger.jpg", "\xE4rger.jpg", false);
}

void TestDirSearch::mask()
{
    QFETCH(QString, mask);
    QFETCH(QByteArray, name);
    QFETCH(bool, matches);
    QCOMPARE(WildcardMask(mask).matches(name), matches);
}

void TestDirSearch::keepsTheFileSystemOrder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    InDirectory in(folder.path());
    QVERIFY(in.entered());

    QList<QByteArray> names;
    for (int i = 0; i < 300; ++i)
        names.append(QByteArray::number(i) + (i % 3 == 0 ? ".png" : i % 3 == 1 ? ".jpg" : ".JPG"));
    // QTemporaryDir cannot remove a name that is not UTF-8, so that one goes by hand.
    const QByteArray latin1 = "\xE4rger.jpg";
    // Declared after the InDirectory object, so it runs while the folder is still current and the
    // relative name resolves.
    const auto removeLatin1 = qScopeGuard([&] { ::unlink(latin1.constData()); });
    names.append(latin1);
    // The fixed seed makes creation order repeatable and keeps it from following the numbers.
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    for (const QByteArray &name : names)
        QVERIFY2(createFile(name), name.constData());

    QList<QByteArray> expected;
    for (const QByteArray &name : plainListing()) {
        if (name.toLower().endsWith(".jpg"))
            expected.append(name);
    }
    // Of 300 numbered files, 100 end in .jpg and 100 in .JPG; the Latin-1 name makes 201.
    QCOMPARE(expected.size(), 201);
    // With a sorted listing, a search that wrongly sorted its results would pass too.
    QVERIFY2(expected != sorted(expected), "this file system lists sorted: the order proves nothing");

    const QList<QByteArray> found = findEntries(u"*.jpg");
    QCOMPARE(found, expected);
    // A second search must give the same list, so nothing may carry over from the first.
    QCOMPARE(findEntries(u"*.jpg"), found);
}

void TestDirSearch::listsEveryKindOfEntry()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    InDirectory in(folder.path());
    QVERIFY(in.entered());

    QVERIFY(createFile("plain.jpg"));
    QVERIFY(createFile("plain.png"));
    QVERIFY(createFile(".hidden.jpg"));
    QVERIFY(::mkdir("x.jpg", 0755) == 0);
    // Its name fits the mask too, so it would show up below if the search went into subfolders.
    QVERIFY(createFile("x.jpg/inner.jpg"));
    // Neither this link nor the self-referring one can be followed, so a search that needs the
    // target's type would lose them.
    QVERIFY(::symlink("missing", "dangling.jpg") == 0);
    QVERIFY(::symlink("loop.jpg", "loop.jpg") == 0);
    QVERIFY(::mkfifo("pipe.jpg", 0644) == 0);
    QVERIFY(createSocket("socket.jpg"));

    // Listed in byte order, as sorted() returns them: the dot comes before the letters.
    const QList<QByteArray> jpegs{".hidden.jpg", "dangling.jpg", "loop.jpg", "pipe.jpg",
                                  "plain.jpg",   "socket.jpg",   "x.jpg"};
    QCOMPARE(sorted(findEntries(u"*.jpg")), jpegs);
    QList<QByteArray> all = jpegs;
    all.append("plain.png");
    // Equality also proves that the entries "." and ".." are left out.
    QCOMPARE(sorted(findEntries(u"*")), sorted(all));
    QCOMPARE(findEntries(u".*"), QList<QByteArray>{".hidden.jpg"});
    // The folder does hold inner.jpg, so an empty result shows that a mask is not treated as a
    // path.
    QVERIFY(findEntries(u"x.jpg/*").isEmpty());
    QVERIFY(findEntries(u"../*").isEmpty());
}

void TestDirSearch::deletedDirectoryGivesNothing()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    InDirectory in(folder.path());
    QVERIFY(in.entered());
    // The process stays inside the removed folder, so the search starts from a current directory
    // that no longer has a path.
    QVERIFY(QDir(folder.path()).removeRecursively());
    QVERIFY(findEntries(u"*").isEmpty());
}

QTEST_GUILESS_MAIN(TestDirSearch)
#include "tst_dirsearch.moc"
