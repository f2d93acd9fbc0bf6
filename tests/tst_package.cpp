// SPDX-License-Identifier: MIT
// The Debian package that CPack makes from this build: its name, control
// fields, files and search path, and the program in it starting on a display.
#include "desktop.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Makes the package once in initTestCase, unpacks it into a temporary folder and lets each test
// read the archive, the unpacked tree or both. The two paths are set there and only read
// afterwards, so the tests do not depend on one another, but they do depend on that first step.
// Outside tools do most of the reading: run() gives their output and turns failure into a null
// array, while report() keeps the text of a failed tool for tests that judge it line by line.
// Expected names and versions come from macros that must expand to string literals.
const QString AppId = QStringLiteral(WENDORA_APP_ID);

// Runs a tool to its end; its standard output, or a null array when it failed.
QByteArray run(const QString &program, const QStringList &args, int ms = 60000)
{
    QProcess p;
    // The tool's complaints go straight to the test's own error output, since the null result
    // cannot carry them.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // waitForFinished() is also false when the tool could not be started, so a missing tool ends
    // here as well as one that hangs, crashes or returns another status.
    if (!p.waitForFinished(ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    // A tool that succeeds silently may leave a null array here, which callers would take for
    // failure. It becomes an empty, non-null one; unpacking with dpkg-deb relies on this.
    const QByteArray out = p.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// Runs a tool to its end with its error output merged in: what it said, and
// whether it ended normally with status 0.
QPair<QByteArray, bool> report(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ended = p.waitForFinished(300000);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    // The text comes back even after a failure or a timeout, so the caller can show it or decide
    // which complaints it accepts.
    return {p.readAll(), ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0};
}

// Unpacks to standard output, which leaves the packaged file as it is; null when gzip fails.
QByteArray gunzip(const QString &file)
{
    return run(QStringLiteral("gzip"), {QStringLiteral("-dc"), file});
}

} // namespace

// With WENDORA_SANITIZED defined, the dependency and lintian tests skip themselves; the others
// still run.
class TestPackage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // Into a folder of its own: the build folder keeps whatever package
        // its user made there.
        const QByteArray made = run(QStringLiteral(CPACK_COMMAND),
                                    {QStringLiteral("--config"), QStringLiteral(CPACK_CONFIG), QStringLiteral("-G"),
                                     QStringLiteral("DEB"), QStringLiteral("-B"), m_work.path()},
                                    480000);
        QVERIFY2(!made.isNull(), "cpack failed");
        const QStringList debs = QDir(m_work.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // Exactly one, or debs.first() would be an arbitrary choice. Only the top level is listed,
        // not the folders cpack works in.
        QCOMPARE(debs.size(), 1);
        m_deb = m_work.filePath(debs.first());
        m_root = m_work.filePath(QStringLiteral("root"));
        // This extracts the installed files but not the control data, which field() reads from the
        // archive itself.
        QVERIFY(!run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root}).isNull());
    }

    void nameAndControlFields()
    {
        // Asked of the running system, as the package is built here: on amd64 the file name has to
        // end in "_amd64.deb".
        const QString arch = QString::fromLatin1(run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")})).trimmed();
        QCOMPARE(QFileInfo(m_deb).fileName(), QStringLiteral("wendora_%1_%2.deb").arg(QStringLiteral(WENDORA_VERSION), arch));
        QCOMPARE(field("Package"), QStringLiteral("wendora"));
        QCOMPARE(field("Version"), QStringLiteral(WENDORA_VERSION));
        QCOMPARE(field("Architecture"), arch);
        QCOMPARE(field("Section"), QStringLiteral("graphics"));
        // Only the form is checked: a name, a blank, and an address in angle brackets with a
        // single "@" and no white space.
        QVERIFY2(QRegularExpression(QStringLiteral("^[^<>]+ <[^@<>\\s]+@[^@<>\\s]+>$")).match(field("Maintainer")).hasMatch(),
                 qPrintable(field("Maintainer")));
    }

    // Worked out from the binary: the package of every library it links is
    // a dependency, with the least version that has the symbols used. The
    // packages are found on this system, whatever the release names them.
    void dependsOnTheLinkedLibraries()
    {
#ifdef WENDORA_SANITIZED
        // Its runtimes, and libraries the linker keeps for them, carry no versions.
        QSKIP("a sanitizer build's program is not the one a package ships");
#endif
        // Split into package and condition: "liba (>= 1.2), libb" gives liba with "(>= 1.2)" and
        // libb with an empty string.
        const QString depends = field("Depends");
        QHash<QString, QString> versions;
        for (const QString &entry : depends.split(QStringLiteral(", "))) {
            const qsizetype blank = entry.indexOf(u' ');
            versions.insert(entry.left(blank), blank < 0 ? QString() : entry.mid(blank + 1));
        }
        const QString program = m_root + QStringLiteral("/usr/bin/wendora");
        const QString dynamic = QString::fromLatin1(run(QStringLiteral("readelf"), {QStringLiteral("-d"), program}));
        QStringList needed;
        // Takes the name in brackets from each NEEDED line of readelf, such as libjpeg.so.62.
        const QRegularExpression entry(QStringLiteral("\\(NEEDED\\).*\\[(.*)\\]"));
        for (auto it = entry.globalMatch(dynamic); it.hasNext();)
            needed << it.next().captured(1);
        // Also keeps the loop below from passing with nothing to check, should readelf fail or its
        // output no longer match.
        QVERIFY2(needed.contains(QStringLiteral("libjpeg.so.62")), qPrintable(dynamic));
        // Where the loader finds each one.
        const QString loaded = QString::fromLocal8Bit(run(QStringLiteral("ldd"), {program}));
        for (const QString &library : needed) {
            // Matches a line like "libx.so.1 => /usr/lib/libx.so.1 (0x...)" and takes the path up
            // to the blank. The name is escaped because dots and plus signs have a meaning in a
            // pattern. A library the loader cannot find has no path after the arrow and fails the
            // check below.
            const QRegularExpressionMatch found = QRegularExpression(QStringLiteral("^\\s*%1 => (/\\S+)").arg(QRegularExpression::escape(library)),
                                                                     QRegularExpression::MultilineOption)
                                                      .match(loaded);
            QVERIFY2(found.hasMatch(), qPrintable(library + QStringLiteral(" not found: ") + loaded));
            // Follows the links from the library's short name to the real file, the form in which
            // the paths dpkg names are compared below.
            const QString file = QFileInfo(found.captured(1)).canonicalFilePath();
            // dpkg may know the file under another of the paths that lead to
            // it (/lib and /usr/lib); of those it names, the same file counts.
            QStringList packages;
            // A bare file name is searched for as part of a path, so unrelated files may be listed
            // too; the comparison of canonical paths drops them.
            const QString owners = QString::fromUtf8(run(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), QFileInfo(file).fileName()}));
            for (const QString &line : owners.split(u'\n', Qt::SkipEmptyParts)) {
                const qsizetype colon = line.indexOf(QStringLiteral(": "));
                // In "libx1:amd64: /usr/lib/libx.so.1" the first colon followed by a blank is at
                // 13, after the architecture. The path starts two further on, and section() then
                // cuts ":amd64" off the package name.
                if (colon > 0 && QFileInfo(line.mid(colon + 2)).canonicalFilePath() == file)
                    for (const QString &package : line.left(colon).split(QStringLiteral(", ")))
                        packages << package.section(u':', 0, 0);
            }
            // One package can be listed twice when dpkg names the same file under two paths; that
            // must not count as two owners.
            packages.removeDuplicates();
            QVERIFY2(packages.size() == 1, qPrintable(QStringLiteral("%1 (%2) is in: %3").arg(library, file, packages.join(u' '))));
            // value() gives an empty string for a package that Depends does not name, so this one
            // check catches both a missing dependency and one without a least version.
            QVERIFY2(versions.value(packages.first()).startsWith(QStringLiteral("(>= ")),
                     qPrintable(QStringLiteral("%1 (%2) in: %3").arg(packages.first(), library, depends)));
        }
    }

    void holdsTheProgramAndItsFiles()
    {
        // The complete list: a file too many fails the comparison just as a missing one does, so
        // whatever the package newly installs has to be added here.
        QStringList expected = {QStringLiteral("usr/bin/wendora"),
                                QStringLiteral("usr/share/applications/%1.desktop").arg(AppId),
                                QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(AppId),
                                QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(AppId),
                                QStringLiteral("usr/share/doc/wendora/copyright"),
                                QStringLiteral("usr/share/doc/wendora/changelog.gz"),
                                QStringLiteral("usr/share/man/man1/wendora.1.gz"),
                                QStringLiteral("usr/share/man/de/man1/wendora.1.gz")};
        // ICON_SIZES is a list with commas; an entry of 16 gives "hicolor/16x16/apps/", as %1 is
        // filled in twice.
        for (const QString &size : QStringLiteral(ICON_SIZES).split(u','))
            expected << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size, AppId);
        QStringList files;
        QDirIterator it(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(m_root).relativeFilePath(it.next());
        // The iterator promises no order, so both lists are sorted before they are compared.
        files.sort();
        expected.sort();
        QCOMPARE(files, expected);
        QVERIFY(QFileInfo(m_root + QStringLiteral("/usr/bin/wendora")).isExecutable());
    }

    // Neither empty entries (the current directory) nor ones relative to the
    // binary: the system's libraries are found where the system keeps them.
    void noSearchPathOfItsOwn()
    {
        const QString dynamic = QString::fromLatin1(run(QStringLiteral("readelf"), {QStringLiteral("-d"), m_root + QStringLiteral("/usr/bin/wendora")}));
        // Without output there would be no matches, and the loop below would pass unseen.
        QVERIFY(!dynamic.isEmpty());
        // Covers both kinds of search path entry. split() keeps empty parts, so "/a::/b" yields an
        // empty one, which fails the test for a leading slash, as "$ORIGIN/../lib" does. A binary
        // with neither entry passes without entering the loop.
        const QRegularExpression path(QStringLiteral("\\((?:RPATH|RUNPATH)\\).*\\[(.*)\\]"));
        for (auto it = path.globalMatch(dynamic); it.hasNext();)
            for (const QString &dir : it.next().captured(1).split(u':'))
                QVERIFY2(dir.startsWith(u'/'), qPrintable(QStringLiteral("search path entry '%1'").arg(dir)));
    }

    // Debian's own checks: errors and warnings fail; what lintian only
    // mentions (its I: and P: tags) does not. Lintian fails the AppStream
    // entry as a whole whenever appstreamcli does; from AppStream 1.0 on
    // (Debian 13) that is for url-homepage-missing, a warning, as the project
    // has no homepage to name. So that tag is taken, and its check made here
    // with that one remark accepted.
    void lintianFindsNoErrorOrWarning()
    {
#ifdef WENDORA_SANITIZED
        QSKIP("a sanitizer build's program is not the one a package ships");
#endif
        // With this option errors and warnings alike give a failing status, so passed can be false
        // for the accepted tag alone.
        const auto [said, passed] = report(QStringLiteral("lintian"),
                                           {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), m_deb});
        const QString text = QString::fromUtf8(said);
        bool appstreamFailed = false;
        for (const QString &line : text.split(u'\n')) {
            if (line.startsWith(QStringLiteral("W: wendora: appstream-metadata-validation-failed ")))
                appstreamFailed = true;
            else
                QVERIFY2(!line.startsWith(QStringLiteral("E: ")) && !line.startsWith(QStringLiteral("W: ")), qPrintable(text));
        }
        // A failing status is excused only when the accepted tag was seen. If lintian cannot start
        // or breaks off without it, the test fails.
        QVERIFY2(passed || appstreamFailed, qPrintable(text));

        // The status is dropped on purpose, as the accepted remark may make it a failure; the
        // lines decide instead. With --no-net the result does not depend on a network.
        const QString appstream = QString::fromUtf8(report(QStringLiteral("appstreamcli"),
                                                           {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_root})
                                                        .first);
        // Shows that the tool really ran: empty output has no remarks and would pass the loop
        // below.
        QVERIFY2(appstream.contains(QStringLiteral("Validation")), qPrintable(appstream));
        for (const QString &line : appstream.split(u'\n')) {
            // Remarks may be indented, so they are trimmed before their first letters are
            // compared.
            const QString remark = line.trimmed();
            QVERIFY2(!(remark.startsWith(QStringLiteral("E: ")) || remark.startsWith(QStringLiteral("W: ")))
                         || remark.endsWith(QStringLiteral(": url-homepage-missing")),
                     qPrintable(appstream));
        }
    }

    // Compressed as Debian wants it and reproducibly: maximum compression,
    // and neither the file's name nor a time stamp in the gzip header.
    void compressedFilesCarryNoNameOrTime()
    {
        QDirIterator it(m_root, {QStringLiteral("*.gz")}, QDir::Files, QDirIterator::Subdirectories);
        int found = 0;
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The fixed part of a gzip header: flags in byte 3, the time in bytes 4 to 7, and in
            // byte 8 a 2 for the strongest compression.
            const QByteArray header = file.read(10);
            QCOMPARE(header.size(), 10);
            const QString name = QDir(m_root).relativeFilePath(file.fileName());
            QVERIFY2(!(header[3] & 0x08), qPrintable(name + QStringLiteral(": original name in the header")));
            QVERIFY2(header.mid(4, 4) == QByteArray(4, '\0'), qPrintable(name + QStringLiteral(": time stamp in the header")));
            QVERIFY2(header[8] == 2, qPrintable(name + QStringLiteral(": not compressed with -9")));
            ++found;
        }
        // The changelog and two manual pages. Without the count, a package with no compressed
        // files would pass.
        QCOMPARE(found, 3);
    }

    void manualPagesRenderWithoutWarnings_data()
    {
        QTest::addColumn<QString>("page");
        // The heading of the page's first section, which differs with the language.
        QTest::addColumn<QString>("name");
        QTest::newRow("English") << QStringLiteral("usr/share/man/man1/wendora.1.gz") << QStringLiteral("NAME");
        QTest::newRow("German") << QStringLiteral("usr/share/man/de/man1/wendora.1.gz") << QStringLiteral("BEZEICHNUNG");
    }

    // Read as lintian reads them, with every groff warning on, and shown as
    // man shows them.
    void manualPagesRenderWithoutWarnings()
    {
        QFETCH(QString, page);
        QFETCH(QString, name);
        // Returns standard output and error output of man. A failure to run is reported in the
        // second part, so the callers' check for an empty one catches it along with real warnings.
        const auto man = [&](QStringList args) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Fixes encoding, message language and line width, so that neither the user's locale
            // nor the terminal changes what the patterns below see.
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
            p.setProcessEnvironment(env);
            // With -l the page is read from the given file, not looked up among the installed
            // manuals.
            p.start(QStringLiteral("man"), args << QStringLiteral("-l") << m_root + u'/' + page);
            if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                p.kill();
                p.waitForFinished(5000);
                return QPair<QString, QString>(QString(), QStringLiteral("man failed: ") + QString::fromUtf8(p.readAllStandardError()));
            }
            return QPair<QString, QString>(QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError()));
        };
        // Only the warnings count in this pass: -Z stops after formatting, and the output is not
        // looked at.
        const auto checked = man({QStringLiteral("--warnings=w"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                                  QStringLiteral("-Tutf8"), QStringLiteral("-Z")});
        QVERIFY2(checked.second.isEmpty(), qPrintable(checked.second));
        const auto [shown, warnings] = man({});
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
        // The heading must start a line, and the next must be indented and read "wendora - " with
        // some text after it.
        QVERIFY2(shown.contains(QRegularExpression(QStringLiteral("^%1\\n +wendora +- +\\S").arg(name), QRegularExpression::MultilineOption)),
                 qPrintable(shown));
        // Each number must open an indented line and be followed by white space, so 2170 would not
        // do for 217.
        for (const char *status : {"0", "217"})
            QVERIFY2(shown.contains(QRegularExpression(QStringLiteral("^ +%1\\s").arg(QLatin1String(status)), QRegularExpression::MultilineOption)),
                     qPrintable(shown));
    }

    // Debian's machine-readable form, from the same licence as LICENSE.
    void copyrightFileStatesTheLicence()
    {
        QFile file(m_root + QStringLiteral("/usr/share/doc/wendora/copyright"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString copyright = QString::fromUtf8(file.readAll());
        QFile licenseFile(QStringLiteral(LICENSE_FILE));
        QVERIFY(licenseFile.open(QIODevice::ReadOnly));
        const QString license = QString::fromUtf8(licenseFile.readAll());
        QVERIFY(license.startsWith(QStringLiteral("MIT License\n")));
        const QRegularExpressionMatch holder = QRegularExpression(QStringLiteral("^Copyright \\(c\\) (.+)\n\n"),
                                                                  QRegularExpression::MultilineOption).match(license);
        QVERIFY(holder.hasMatch());
        const QString terms = license.mid(holder.capturedEnd()).trimmed();

        // Splitting at blank lines keeps the licence text in one piece, because this format writes
        // a blank line inside a field as " .".
        const QStringList paragraphs = copyright.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        QCOMPARE(paragraphs.size(), 3);
        QVERIFY2(paragraphs[0].startsWith(QStringLiteral("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")),
                 qPrintable(paragraphs[0]));
        QVERIFY(paragraphs[0].contains(QStringLiteral("\nUpstream-Name: Wendora")));
        QCOMPARE(paragraphs[1], QStringLiteral("Files: *\nCopyright: %1\nLicense: MIT").arg(holder.captured(1)));
        QString stated = paragraphs[2];
        QVERIFY(stated.startsWith(QStringLiteral("License: MIT\n")));
        stated = stated.mid(stated.indexOf(u'\n') + 1).trimmed();
        // Undoes the format's indentation: "a\n .\n b" becomes "a\n\n b" and then "a\n\nb". The
        // other order would strip the blank before the dot first and leave the dot in the text.
        // Line breaks are kept, so both files must wrap the terms alike.
        stated.replace(QStringLiteral("\n .\n "), QStringLiteral("\n\n ")).replace(QStringLiteral("\n "), QStringLiteral("\n"));
        QCOMPARE(stated.trimmed(), terms);
    }

    // The project's version names the package, the newest changelog entry
    // and the AppStream release, which all have the same date.
    void changelogAndReleaseHaveTheVersion()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile changelog(dir.filePath(QStringLiteral("changelog")));
        QVERIFY(changelog.open(QIODevice::WriteOnly));
        changelog.write(gunzip(m_root + QStringLiteral("/usr/share/doc/wendora/changelog.gz")));
        // Closed before dpkg-parsechangelog opens it by name; until then part of the text may
        // still be in the buffer.
        changelog.close();
        // Reads one field of the newest entry. If unpacking or parsing failed, the result is empty
        // and the comparisons below fail.
        const auto parsed = [&](const char *field) {
            return QString::fromUtf8(run(QStringLiteral("dpkg-parsechangelog"),
                                         {QStringLiteral("-l"), changelog.fileName(), QStringLiteral("-S"), QString::fromLatin1(field)}))
                .trimmed();
        };
        QCOMPARE(parsed("Source"), QStringLiteral("wendora"));
        QCOMPARE(parsed("Version"), QStringLiteral(WENDORA_VERSION));
        const QDateTime date = QDateTime::fromString(parsed("Date"), Qt::RFC2822Date);
        QVERIFY(date.isValid());

        QFile metainfo(m_root + QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(AppId));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(metainfo.readAll());
        QVERIFY(xml.contains(QStringLiteral("<project_license>MIT</project_license>")));
        // match() stops at the first release element, so the newest has to come first, with
        // version before date.
        const QRegularExpressionMatch release = QRegularExpression(QStringLiteral("<release version=\"([^\"]*)\" date=\"([^\"]*)\""))
                                                    .match(xml);
        QVERIFY2(release.hasMatch(), qPrintable(xml));
        QCOMPARE(release.captured(1), QStringLiteral(WENDORA_VERSION));
        // Compared as a day in UTC: a changelog entry made at 00:30 +0100 counts for the day
        // before.
        QCOMPARE(release.captured(2), date.toUTC().date().toString(Qt::ISODate));
    }

    void unpackedProgramShowsItsWindow()
    {
        Desktop desktop;
        QVERIFY(desktop.isUp());
        // Set before the start, so that it is the unpacked binary that runs.
        desktop.setProgram(m_root + QStringLiteral("/usr/bin/wendora"));
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(desktop.close(window));
        // Closing the window must end the program by itself and with status 0.
        QCOMPARE(desktop.waitForExit(), 0);
    }

private:
    // Reads one control field from the archive; empty when the field is missing or dpkg-deb fails,
    // so a comparison with the expected value fails too.
    QString field(const char *name)
    {
        return QString::fromUtf8(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QString::fromLatin1(name)})).trimmed();
    }

    // Owns the folder that m_deb and m_root point into and removes it, with the package and the
    // unpacked tree, when the test object goes.
    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
};

// No GUI application is needed here, as the window belongs to a program started as a process of
// its own.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
