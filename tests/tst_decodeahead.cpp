// SPDX-License-Identifier: MIT
// The next picture decoded on the worker while the user looks at the current
// one: what the step takes from it, and what it must not.
#include "awaited.h"
#include "layouttable.h"
#include "slowfs.h"
#include "files/currentdir.h"
#include "files/dirsearch.h"
#include "windowfixture.h"

#include "toolkit/application.h"
#include "base/exception.h"
#include "jpeg/memorybudget.h"
#include "loading/imageview.h"

#include <QtTest>
#include "testmain.h"

#include <QScopeGuard>

#include <algorithm>
#include <ctime>
#include <future>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using State = DecodeAhead::State;

// Generous: the worker shares two busy cores with the sanitizers.
constexpr int deadline = 20000;

QByteArray picture(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    return JpegFixtures::encode(image);
}

// Bytes after the end-of-image marker are never read: both files get one length.
void padToSameLength(QByteArray &a, QByteArray &b)
{
    const qsizetype length = std::max(a.size(), b.size());
    a.append(length - a.size(), '\0');
    b.append(length - b.size(), '\0');
}

bool rewriteInPlace(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// Over the same bytes, without truncating the file first: a reader finds
// either version at each offset.
bool overwrite(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, bytes.constData(), std::size_t(bytes.size()), 0) == bytes.size();
    return ::close(fd) == 0 && written;
}

// Written long ago: a rewrite now moves its modification time, however
// coarse the file system's clock.
bool writeOld(const QByteArray &path, const QByteArray &bytes)
{
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    return JpegFixtures::writeFile(path, bytes) && ::utimensat(AT_FDCWD, path.constData(), past, 0) == 0;
}

// A file on a medium whose reads from its middle on wait for a release,
// each read told: a test changes the file while a load is held there.
struct HeldMedium
{
    QTemporaryDir source;
    bool written;
    qint64 halfway;
    SlowFolder folder;

    HeldMedium(const QByteArray &bytes, int bytesPerRead = 0)
        : written(writeOld(path(), bytes)), halfway(bytes.size() / 2),
          folder(source.path(), {{"a.jpg", speed(bytesPerRead)}})
    {
    }
    QByteArray path() const { return QFile::encodeName(source.filePath(QStringLiteral("a.jpg"))); }
    SlowFolder::Speed speed(int bytesPerRead) const
    {
        SlowFolder::Speed speed{bytesPerRead, {}, halfway};
        speed.toldReads = true;
        return speed;
    }
    bool held()
    {
        const QList<qint64> reads = folder.reads(QStringLiteral("a.jpg"));
        return std::any_of(reads.cbegin(), reads.cend(), [&](qint64 offset) { return offset >= halfway; });
    }
    Folder open() const
    {
        return std::make_shared<const DirectoryHandle>(DirectoryHandle::open(QFile::encodeName(folder.path()).constData()));
    }
};

qint64 ageMs(const QByteArray &path)
{
    struct stat info;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (::stat(path.constData(), &info) != 0)
        return -1;
    return (qint64(now.tv_sec) - info.st_ctim.tv_sec) * 1000 + (now.tv_nsec - info.st_ctim.tv_nsec) / 1000000;
}

// What a plain load of the file gives now: its picture, or its message.
struct Plain
{
    QImage image;
    QString error;
};
Plain plainLoad(const QByteArray &name)
{
    try {
        LoadHooks hooks;
        hooks.directory = CurrentDirectory::folder()->fd();
        return {Picture::load(name, {QSize(800, 600), true, true}, hooks).drawn(), {}};
    } catch (const Exception &e) {
        return {{}, e.message() + u'.'};
    }
}

// Slow to decode: the worker is still busy with it when the test steps.
const QByteArray &largeProgressive()
{
    static const QByteArray bytes = JpegFixtures::encode(JpegFixtures::blocks(5000, 4000), {.progressive = true});
    return bytes;
}

} // namespace

class TestDecodeAhead : public QObject
{
    Q_OBJECT
private slots:
    // Folders whose files are older than any file system's time step, made
    // once: the rows with old files then wait only once.
    void initTestCase()
    {
        m_before = JpegFixtures::encode(JpegFixtures::blocks(400, 304));
        for (const char *change : {"rewrite", "rewrite, keep times", "resize", "rename", "cut", "delete", "folder"}) {
            auto folder = std::make_shared<PictureFolder>();
            folder->addRaw("a.jpg", m_before);
            folder->addRaw("b.jpg", m_before);
            m_aged.insert(QString::fromLatin1(change), folder);
        }
        for (const auto &folder : std::as_const(m_aged)) {
            for (const QByteArray name : {"a.jpg", "b.jpg"})
                QTRY_VERIFY_WITH_TIMEOUT(ageMs(folder->bytesPath(name)) > 2100, deadline);
        }
    }
    void cleanupTestCase() { m_aged.clear(); }

    void init()
    {
        m_start = QDir::currentPath();
        m_folder = std::make_unique<PictureFolder>();
        m_form = std::make_unique<TForm1>();
        m_form->show();
        m_script = std::make_unique<WindowScript>();
    }
    void cleanup()
    {
        m_script.reset();
        m_form.reset();
        m_folder.reset();
        QDir::setCurrent(m_start);
    }

    // Down, slideshow, up: the next entry in the user's direction is ready,
    // shown only at its step, and shown exactly as a plain load shows it.
    void stepTakesTheDecodedPicture()
    {
        for (int i = 1; i <= 4; ++i)
            m_folder->add("p" + QByteArray::number(i) + ".jpg", {100 * i, 300}, QColor(50 * i, 100, 200));
        chooseFolder(*m_script, m_folder->path());
        const QStringList names = listed(*m_form);
        const QImage first = m_form->Image1->picture().drawn();

        QVERIFY(readyFor(names[1]));
        const qint64 second = readyPictureKey();
        QCOMPARE(m_form->Image1->picture().drawn().cacheKey(), first.cacheKey());
        QTest::keyClick(m_form->ListBox1, Qt::Key_Down);
        QVERIFY(waitIdle());
        QCOMPARE(m_form->Image1->picture().drawn().cacheKey(), second);
        QCOMPARE(rendered(*m_form->Image1), renderedPlain(names[1]));

        QVERIFY(readyFor(names[2]));
        const qint64 third = readyPictureKey();
        tick(m_form->Timer1);
        QCOMPARE(m_form->Image1->picture().drawn().cacheKey(), third);

        QTest::keyClick(m_form->ListBox1, Qt::Key_Up);
        QVERIFY(waitIdle());
        QCOMPARE(m_form->ListBox1->itemIndex(), 1);
        QVERIFY(readyFor(names[0]));
        QVERIFY(m_script->reports.isEmpty());
    }

    // Both neighbours are decoded, the one in the user's direction first: a
    // step back takes its picture as a step on does.
    void stepBackTakesTheDecodedPicture()
    {
        for (int i = 1; i <= 3; ++i)
            m_folder->add("q" + QByteArray::number(i) + ".jpg", {100 * i, 300}, QColor(60 * i, 90, 30));
        chooseFolder(*m_script, m_folder->path());
        const QStringList names = listed(*m_form);
        QTest::keyClick(m_form->ListBox1, Qt::Key_Down);
        QVERIFY(waitIdle());
        const DecodeAhead &ahead = m_form->Image1->ahead();
        QCOMPARE(ahead.name(), QFile::encodeName(names[2]));
        const QByteArray before = QFile::encodeName(names[0]);
        QVERIFY(QTest::qWaitFor([&] { return ahead.state(before) == State::Ready; }, deadline));
        const qint64 previous = ahead.readyPictureKey(before);

        QTest::keyClick(m_form->ListBox1, Qt::Key_Up);
        QVERIFY(waitIdle());
        QCOMPARE(m_form->Image1->picture().drawn().cacheKey(), previous);
        QCOMPARE(rendered(*m_form->Image1), renderedPlain(names[0]));
        // Upwards now, at the top: only the entry below is left.
        QVERIFY(readyFor(names[1]));
        QVERIFY(m_script->reports.isEmpty());
    }

    // Between the decode ahead and the step the file changes: the step shows
    // it as it is then, exactly as a plain load would, for files changed
    // just now and for files whose last change is older than any file
    // system's time step.
    void fileChangesBeforeTheStep_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("old");
        QTest::addColumn<QSize>("size"); // of the picture shown at the step
        QTest::addColumn<QString>("report"); // %1: the name

        const QSize same(400, 304);
        const QString cannotOpen = QStringLiteral("Unable to open file \"%1\".");
        for (const bool old : {false, true}) {
            const char *age = old ? ", old file" : "";
            QTest::addRow("rewritten in place%s", age) << "rewrite" << old << same << "";
            QTest::addRow("rewritten, old times kept%s", age) << "rewrite, keep times" << old << same << "";
            QTest::addRow("rewritten, other size%s", age) << "resize" << old << QSize(500, 304) << "";
            QTest::addRow("replaced by rename%s", age) << "rename" << old << same << "";
            QTest::addRow("cut short%s", age) << "cut" << old << same << "";
            QTest::addRow("deleted%s", age) << "delete" << old << QSize() << cannotOpen;
            QTest::addRow("a folder in its place%s", age) << "folder" << old << QSize() << cannotOpen;
        }
    }
    void fileChangesBeforeTheStep()
    {
        QFETCH(QString, change);
        QFETCH(bool, old);
        QFETCH(QSize, size);
        QFETCH(QString, report);
        PictureFolder &folder = old ? *m_aged.value(change) : *m_folder;
        if (!old) {
            folder.addRaw("a.jpg", m_before);
            folder.addRaw("b.jpg", m_before);
        }
        QByteArray after = change == "cut" ? m_before.left(m_before.size() * 2 / 3)
                                           : picture(size.isValid() ? size : QSize(1, 1), Qt::blue);
        if (change.startsWith("rewrite")) {
            QByteArray before = m_before;
            padToSameLength(before, after);
            QCOMPARE(before, m_before);
        }
        chooseFolder(*m_script, folder.path());
        const QString name = listed(*m_form)[1];
        const QByteArray path = folder.bytesPath(QFile::encodeName(name));
        QVERIFY(readyFor(name));

        if (change.startsWith("rewrite") || change == "resize" || change == "cut") {
            struct stat was;
            QCOMPARE(::stat(path.constData(), &was), 0);
            QVERIFY(rewriteInPlace(path, after));
            if (change.contains("keep times")) {
                const timespec times[2] = {was.st_atim, was.st_mtim};
                QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
            }
        } else if (change == "rename") {
            folder.addRaw("new.jpg", after);
            QCOMPARE(::rename(folder.bytesPath("new.jpg").constData(), path.constData()), 0);
        } else {
            QCOMPARE(::unlink(path.constData()), 0);
            if (change == "folder")
                QCOMPARE(::mkdir(path.constData(), 0755), 0);
        }
        const qint64 held = m_form->Image1->picture().drawn().cacheKey();
        const Plain plain = plainLoad(QFile::encodeName(name));

        tick(m_form->Timer1);
        QCOMPARE(m_form->ListBox1->itemIndex(), 1);
        if (report.isEmpty()) {
            QVERIFY2(m_script->reports.isEmpty(), qPrintable(m_script->reports.join(u'|')));
            QCOMPARE(m_form->Image1->picture().drawn(), plain.image);
            QCOMPARE(m_form->Image1->picture().size(), size);
            QCOMPARE(rendered(*m_form->Image1), renderedPlain(name));
        } else {
            QCOMPARE(m_script->reports, QStringList({report.arg(name)}));
            QCOMPARE(plain.error, report.arg(name));
            QCOMPARE(m_form->Image1->picture().drawn().cacheKey(), held);
        }
    }

    // Rewritten through a shared memory map, the file keeps its size and
    // times: only its content tells, and the step shows the new one.
    void rewrittenThroughAMemoryMap()
    {
        QByteArray before = m_before;
        QByteArray after = picture({400, 304}, Qt::blue);
        padToSameLength(before, after);
        struct Mapping
        {
            int fd = -1;
            void *data = MAP_FAILED;
        };
        Mapping maps[2];
        const auto unmap = qScopeGuard([&] {
            for (Mapping &map : maps) {
                if (map.data != MAP_FAILED)
                    ::munmap(map.data, std::size_t(before.size()));
                if (map.fd >= 0)
                    ::close(map.fd);
            }
        });
        const QByteArray names[2] = {"a.jpg", "b.jpg"};
        for (int i = 0; i < 2; ++i) {
            m_folder->addRaw(names[i], before);
            maps[i].fd = ::open(m_folder->bytesPath(names[i]).constData(), O_RDWR | O_CLOEXEC);
            QVERIFY(maps[i].fd >= 0);
            maps[i].data = ::mmap(nullptr, std::size_t(before.size()), PROT_READ | PROT_WRITE, MAP_SHARED, maps[i].fd, 0);
            QVERIFY(maps[i].data != MAP_FAILED);
            // The first write through the map moves the file's times: now,
            // not after the decode ahead.
            std::memcpy(maps[i].data, before.constData(), std::size_t(before.size()));
        }
        // Old enough that no rule about recent changes looks at the bytes.
        for (const QByteArray &name : names)
            QTRY_VERIFY_WITH_TIMEOUT(ageMs(m_folder->bytesPath(name)) > 2100, deadline);
        chooseFolder(*m_script, m_folder->path());
        const QString next = listed(*m_form)[1];
        QVERIFY(readyFor(next));
        const int index = QFile::encodeName(next) == names[0] ? 0 : 1;
        const QByteArray path = m_folder->bytesPath(names[index]);
        struct stat was, is;
        QCOMPARE(::stat(path.constData(), &was), 0);
        std::memcpy(maps[index].data, after.constData(), std::size_t(after.size()));
        QCOMPARE(::stat(path.constData(), &is), 0);
        QCOMPARE(is.st_size, was.st_size);
        QCOMPARE(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        QCOMPARE(is.st_ctim.tv_nsec, was.st_ctim.tv_nsec);

        tick(m_form->Timer1);
        QCOMPARE(m_form->ListBox1->itemIndex(), 1);
        QVERIFY(m_script->reports.isEmpty());
        QCOMPARE(m_form->Image1->picture().drawn(), plainLoad(QFile::encodeName(next)).image);
        const QColor shown = rendered(*m_form->Image1).pixelColor(10, 10);
        QVERIFY2(shown.blue() > 240 && shown.red() < 16, qPrintable(shown.name()));
    }

    // Every file of the table of layouts, decoded ahead on its worker, is
    // drawn as a plain load on one thread draws it; one that fails, fails
    // there too, and the step then meets the plain load's error.
    void everyLayoutAsAPlainLoad()
    {
        const QList<LayoutTable::Case> &cases = LayoutTable::cases();
        for (qsizetype i = 0; i < cases.size(); ++i)
            m_folder->addRaw(QByteArray::number(i) + ".jpg", cases[i].jpeg);
        const Folder folder
            = std::make_shared<const DirectoryHandle>(DirectoryHandle::open(QFile::encodeName(m_folder->path()).constData()));
        QVERIFY(folder->isValid());
        const Placement placement{QSize(800, 600), true, true};
        DecodeAhead ahead;
        QStringList wrong;
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const QByteArray name = QByteArray::number(i) + ".jpg";
            ahead.start({name}, folder, placement);
            const auto ended = [&] { return ahead.state(name) == State::Ready || ahead.state(name) == State::Failed; };
            // Polled often: a few hundred small decodes, each soon done.
            const QDeadlineTimer due(deadline);
            while (!ended() && !due.hasExpired())
                QTest::qWait(1);
            QVERIFY2(ended(), cases[i].name.constData());
            const bool ready = ahead.state(name) == State::Ready;
            const qint64 key = ahead.readyPictureKey(name);
            LoadHooks plainHooks;
            plainHooks.directory = folder->fd();
            Plain plain;
            try {
                plain.image = Picture::load(name, placement, plainHooks).drawn();
            } catch (const Exception &e) {
                plain.error = e.message();
            }
            if (ready != plain.error.isEmpty()) {
                wrong << QString::fromLatin1(cases[i].name) + QStringLiteral(": decoded ahead %1, plainly %2")
                                                               .arg(ready ? u"ready" : u"failed", plain.error);
                continue;
            }
            if (!ready)
                continue;
            const std::atomic<bool> stop{false};
            const Picture taken = ahead.handOver(name, folder, placement, {}).load(name, folder, placement, stop);
            if (taken.drawn().cacheKey() != key || taken.drawn() != plain.image)
                wrong << QString::fromLatin1(cases[i].name) + QStringLiteral(": unlike the plain load");
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    }

    // A decode ahead that fails is forgotten; the step meets the error itself.
    void errorsAreThoseOfAPlainLoad_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("report"); // empty: an empty picture, no report

        const QByteArray jpeg = picture({16, 16}, Qt::red);
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n", 8) << "Wrong image format.";
        QTest::newRow("one byte") << QByteArray("\xFF", 1) << "Wrong image format.";
        QTest::newRow("broken JPEG") << QByteArray("\xFF\xD8\xFF\xC0 kaputt") << "JPEG error.";
        QTest::newRow("12-bit") << JpegFixtures::withFrame(jpeg, 0xC1, 12, 16, 16) << "JPEG error.";
        QTest::newRow("arithmetic")
            << JpegFixtures::encode(JpegFixtures::blocks(16, 16), {.arithmetic = true}) << "JPEG error.";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void errorsAreThoseOfAPlainLoad()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, report);
        m_folder->add("a.jpg", {20, 20});
        m_folder->add("b.jpg", {20, 20});
        chooseFolder(*m_script, m_folder->path());
        const QString next = listed(*m_form)[1];
        m_folder->addRaw(QFile::encodeName(next), content);
        // Reloading the first entry keeps a decode ahead of the second: it is
        // dropped, so that the reload decodes the second one anew.
        m_form->Image1->dropAhead();
        emit m_form->ListBox1->userClick();
        QTRY_VERIFY_WITH_TIMEOUT(m_form->Image1->ahead().state() == (report.isEmpty() ? State::Ready : State::Failed), deadline);
        QCOMPARE(plainLoad(QFile::encodeName(next)).error, report);

        tick(m_form->Timer1);
        QCOMPARE(m_script->reports, report.isEmpty() ? QStringList() : QStringList({report}));
        QCOMPARE(m_form->Image1->picture().isEmpty(), report.isEmpty());
    }

    // A scan starts over: of what was decoded for the old list only the
    // decode of the new list's first file in the same folder survives, for
    // that file's load to prove and take; the same file in another folder
    // is decoded anew.
    void scanKeepsOnlyItsFirstFile_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("kept");
        QTest::newRow("search for it") << "search" << true;
        QTest::newRow("folder holding it") << "folder" << false;
        QTest::newRow("search without matches") << "no match" << false;
    }
    void scanKeepsOnlyItsFirstFile()
    {
        QFETCH(QString, command);
        QFETCH(bool, kept);
        m_folder->add("alpha.jpg", {20, 20});
        m_folder->add("beta.jpg", {30, 20});
        PictureFolder other;
        chooseFolder(*m_script, m_folder->path());
        const QString next = listed(*m_form)[1];
        // The same file under the same name, in another folder.
        QCOMPARE(::link(m_folder->bytesPath(QFile::encodeName(next)).constData(),
                        other.bytesPath(QFile::encodeName(next)).constData()), 0);
        m_form->Image1->dropAhead();
        emit m_form->ListBox1->userClick(); // decodes it anew, after the link
        QVERIFY(readyFor(next));
        const qint64 old = readyPictureKey();

        if (command == "folder") {
            chooseFolder(*m_script, other.path());
        } else {
            m_form->Edit1->setText(command == "search" ? next.chopped(4) : "nichts");
            click(m_form->Image6);
        }
        QVERIFY(m_script->reports.isEmpty());
        if (command == "no match") {
            QCOMPARE(m_form->Image1->ahead().state(), State::Idle);
            return;
        }
        QCOMPARE(listed(*m_form), QStringList({next}));
        QCOMPARE(m_form->Image1->picture().drawn(), plainLoad(QFile::encodeName(next)).image);
        QCOMPARE(m_form->Image1->picture().drawn().cacheKey() == old, kept);
    }

    // Started before the window is made, the first search's picture is
    // decoded while the toolkit starts; the first search takes it where the
    // file still holds what was decoded and its list starts with it.
    void preparedBeforeTheWindow_data()
    {
        QTest::addColumn<QString>("change"); // after the decode, before the search
        QTest::addColumn<QString>("shown"); // "" for nothing prepared
        QTest::addColumn<bool>("kept");
        QTest::newRow("none") << "" << "a.jpg" << true;
        QTest::newRow("rewritten") << "rewrite" << "a.jpg" << false;
        QTest::newRow("removed") << "remove" << "b.jpg" << false;
        QTest::newRow("other search text") << "text" << "b.jpg" << false;
    }
    void preparedBeforeTheWindow()
    {
        QFETCH(QString, change);
        QFETCH(QString, shown);
        QFETCH(bool, kept);
        m_folder->add("a.jpg", {300, 200}, Qt::red);
        m_folder->add("b.jpg", {200, 300}, Qt::green);
        m_script.reset();
        m_form.reset();
        QVERIFY(QDir::setCurrent(m_folder->path()));
        const QByteArray a = findEntries(u"**.jpg").value(0); // in the directory's order
        QVERIFY(!a.isEmpty());
        TForm1::PrepareSearch();
        m_form = std::make_unique<TForm1>();
        m_form->show();
        m_script = std::make_unique<WindowScript>();
        const DecodeAhead &ahead = m_form->Image1->ahead();
        QVERIFY(QTest::qWaitFor([&] { return ahead.state(a) == State::Ready; }, deadline));
        const qint64 decoded = ahead.readyPictureKey(a);

        const QByteArray b = a == "a.jpg" ? "b.jpg" : "a.jpg";
        const QByteArray expected = shown == "a.jpg" ? a : b;
        if (change == "rewrite")
            QVERIFY(rewriteInPlace(m_folder->bytesPath(a), picture({320, 200}, Qt::blue)));
        else if (change == "remove")
            QCOMPARE(::unlink(m_folder->bytesPath(a).constData()), 0);
        else if (change == "text")
            m_form->Edit1->setText(QFile::decodeName(b.chopped(4)));
        click(m_form->Image6);
        QVERIFY2(m_script->reports.isEmpty(), qPrintable(m_script->reports.join(u'|')));
        QCOMPARE(listed(*m_form).value(0), QFile::decodeName(expected));
        QCOMPARE(m_form->Image1->picture().drawn(), plainLoad(expected).image);
        QCOMPARE(m_form->Image1->picture().drawn().cacheKey() == decoded, kept);
    }

    // A step to an entry that is no neighbour of it stops the decode that
    // runs instead of waiting for it; a step to the very entry being decoded
    // takes that decode, unless the file changed after the decode read it.
    void stepWhileDecoding_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("otherLoad"); // another waited load that never ends
        QTest::newRow("elsewhere") << true << false << false;
        // The stopped decode holds its memory while a waited load runs,
        // but not for ever.
        QTest::newRow("elsewhere, beside a load that never ends") << true << false << true;
        QTest::newRow("to the entry being decoded") << false << false << false;
        // A progressive file is read whole before its rows are made: the
        // change comes while the decode still runs.
        QTest::newRow("to the entry being decoded, changed since") << false << true << false;
    }
    void stepWhileDecoding()
    {
        QFETCH(bool, elsewhere);
        QFETCH(bool, changed);
        QFETCH(bool, otherLoad);
        std::optional<DecodeAhead::ForegroundLoad> never;
        if (otherLoad)
            never.emplace();
        for (const QByteArray name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
            m_folder->add(name, {20, 20});
        chooseFolder(*m_script, m_folder->path());
        const QStringList names = listed(*m_form);
        // The decode ahead that showing the folder started ends first: told
        // to stop below, it could end after the count and be counted.
        QTRY_COMPARE_WITH_TIMEOUT(DecodeAhead::workers(), 0, deadline);
        m_folder->addRaw(QFile::encodeName(names[1]), largeProgressive());
        const DecodeAhead &ahead = m_form->Image1->ahead();
        // Reloading the first entry decodes the large one anew.
        m_form->Image1->dropAhead();
        emit m_form->ListBox1->userClick();
        QTRY_VERIFY_WITH_TIMEOUT(ahead.state() == State::Running, deadline);
        // Counted now: whatever ran before has ended.
        const int stopped = ahead.stopped();
        if (changed)
            m_folder->add(QFile::encodeName(names[1]), {30, 20});

        m_form->ListBox1->setItemIndex(elsewhere ? 3 : 1);
        emit m_form->ListBox1->userClick();
        QVERIFY(waitIdle());
        QVERIFY(m_script->reports.isEmpty());
        if (changed) {
            QCOMPARE(m_form->Image1->picture().size(), QSize(30, 20));
        } else if (elsewhere) {
            QCOMPARE(m_form->Image1->picture().size(), QSize(20, 20));
            // The decode was stopped before it ended: nobody waited for its end.
            QTRY_COMPARE_WITH_TIMEOUT(ahead.stopped(), stopped + 1, deadline);
        } else {
            QCOMPARE(m_form->Image1->picture().size(), QSize(5000, 4000));
            QCOMPARE(ahead.stopped(), stopped);
            QCOMPARE(ahead.name(), QFile::encodeName(names[2]));
        }
    }

    // A file rewritten in place while it is read shows one version, the
    // new one whole, whatever path its picture takes. The medium holds the
    // read halfway while the file is rewritten; it goes on with the new
    // bytes.
    void rewrittenWhileRead_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("whole, enlarged") << "whole";
        QTest::newRow("sampled") << "sampled";
        QTest::newRow("split over the cores") << "split";
        QTest::newRow("decoded ahead, the step while it reads") << "ahead, step while reading";
        QTest::newRow("decoded ahead, the step once it ended") << "ahead, step after";
    }
    void rewrittenWhileRead()
    {
        QFETCH(QString, path);
        // Large enough to be split, and every block's colour differs between the two.
        QImage image = JpegFixtures::blocks(2000, 1200);
        QByteArray before = JpegFixtures::encode(image);
        image.invertPixels();
        QByteArray after = JpegFixtures::encode(image);
        padToSameLength(before, after);
        HeldMedium medium(before);
        QVERIFY(medium.written);
        if (!medium.folder.isUp())
            QSKIP(qPrintable(medium.folder.reason()));
        const Placement placement{path == "whole" ? QSize(2400, 1440) : QSize(800, 600), true, true};
        const auto drawn = [&](const QByteArray &jpeg) {
            return Picture::drawJpegBytes(reinterpret_cast<const uchar *>(jpeg.constData()), std::size_t(jpeg.size()),
                                          MemoryBudget::available(), placement).drawn();
        };
        const QImage expected = drawn(after);
        QVERIFY(expected != drawn(before));

        const Folder folder = medium.open();
        QVERIFY(folder->isValid());
        DecodeAhead ahead;
        const std::atomic<bool> stop{false};
        std::future<Plain> load;
        const auto loadOn = [&](auto work) {
            load = std::async(std::launch::async, [work]() -> Plain {
                try {
                    return {work().drawn(), {}};
                } catch (const Exception &e) {
                    return {{}, e.message()};
                }
            });
        };
        if (path.startsWith("ahead")) {
            ahead.start({"a.jpg"}, folder, placement);
        } else {
            LoadHooks hooks;
            hooks.directory = folder->fd();
            hooks.bands = path == "split" ? 3 : 1;
            loadOn([=] { return Picture::load("a.jpg", placement, hooks); });
        }
        // Before the load is waited for, on every way out.
        const auto release = qScopeGuard([&] { medium.folder.release(); });
        QTRY_VERIFY_WITH_TIMEOUT(medium.held(), deadline);
        if (path == "ahead, step while reading") {
            QCOMPARE(ahead.state("a.jpg"), State::Running);
            const DecodeAhead::Handover handover = ahead.handOver("a.jpg", folder, placement, {});
            loadOn([=, &stop] { return handover.load("a.jpg", folder, placement, stop); });
        }
        QVERIFY(overwrite(medium.path(), after));
        medium.folder.release();
        if (path == "ahead, step after") {
            QTRY_VERIFY_WITH_TIMEOUT(ahead.state("a.jpg") == State::Ready || ahead.state("a.jpg") == State::Failed, deadline);
            const DecodeAhead::Handover handover = ahead.handOver("a.jpg", folder, placement, {});
            loadOn([=, &stop] { return handover.load("a.jpg", folder, placement, stop); });
        }
        QCOMPARE(load.wait_for(std::chrono::milliseconds(deadline)), std::future_status::ready);
        const Plain shown = load.get();
        QCOMPARE(shown.error, QString());
        QVERIFY2(shown.image == expected, "not the new version whole");
    }

    // A decode ahead that a step elsewhere stops reads no more of its file:
    // not the rest of it, nor, where the file changed meanwhile, all of it
    // again. Held in comments before the frame, which libjpeg steps over
    // without a look at the stop, read after read.
    void stoppedReadAheadReadsNoMore_data()
    {
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("file unchanged") << false;
        QTest::newRow("file rewritten meanwhile") << true;
    }
    void stoppedReadAheadReadsNoMore()
    {
        QFETCH(bool, rewritten);
        const QByteArray jpeg = picture({64, 48}, Qt::green);
        QByteArray comments;
        for (int i = 0; i < 3; ++i)
            comments += QByteArray("\xFF\xFE\xFF\xFF", 4) + QByteArray(0xFFFD, 'c');
        const QByteArray before = jpeg.left(2) + comments + jpeg.mid(2);
        HeldMedium medium(before, 4096);
        QVERIFY(medium.written);
        if (!medium.folder.isUp())
            QSKIP(qPrintable(medium.folder.reason()));
        const Folder folder = medium.open();
        QVERIFY(folder->isValid());
        const Placement placement{QSize(800, 600), true, true};
        DecodeAhead ahead;
        ahead.start({"a.jpg"}, folder, placement);
        const auto release = qScopeGuard([&] { medium.folder.release(); });
        QTRY_VERIFY_WITH_TIMEOUT(medium.held(), deadline);
        if (rewritten)
            QVERIFY(overwrite(medium.path(), QByteArray(before).replace('c', 'd')));
        const int stopped = ahead.stopped();
        ahead.handOver("b.jpg", folder, placement, {});
        const QList<qint64> reads = medium.folder.reads(QStringLiteral("a.jpg"));
        medium.folder.release();
        QTRY_COMPARE_WITH_TIMEOUT(ahead.stopped(), stopped + 1, deadline);
        QCOMPARE(medium.folder.reads(QStringLiteral("a.jpg")), reads);
    }

private:
    // Waits until the named file is decoded ahead.
    bool readyFor(const QString &name)
    {
        const DecodeAhead &ahead = m_form->Image1->ahead();
        const QByteArray bytes = QFile::encodeName(name);
        return QTest::qWaitFor([&] { return ahead.name() == bytes && ahead.state() == State::Ready; }, deadline);
    }
    qint64 readyPictureKey() const { return m_form->Image1->ahead().readyPictureKey(); }

    static QImage rendered(QWidget &widget) { return widget.grab().toImage(); }

    // The view as a plain load into a fresh view of the same box draws it.
    QImage renderedPlain(const QString &name)
    {
        ImageView view;
        view.resize(m_form->Image1->size());
        view.setStretch(true);
        view.setProportional(true);
        awaited(view.load(QFile::encodeName(name), CurrentDirectory::folder()));
        return rendered(view);
    }

    QByteArray m_before; // each changing file's first content
    QHash<QString, std::shared_ptr<PictureFolder>> m_aged; // by change
    QString m_start;
    std::unique_ptr<PictureFolder> m_folder;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<WindowScript> m_script;
};

WENDORA_TEST_MAIN(TestDecodeAhead)

#include "tst_decodeahead.moc"
