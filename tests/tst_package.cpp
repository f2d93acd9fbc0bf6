// The Debian package that CPack makes from this build: its name, control
// fields, files and search path, and the program in it starting on a display.
#include "desktop.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString AppId = QStringLiteral(WENDORA_APP_ID);

// Runs a tool to its end; its standard output, or a null array when it failed.
QByteArray run(const QString &program, const QStringList &args, int ms = 60000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    const QByteArray out = p.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

} // namespace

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
        QCOMPARE(debs.size(), 1);
        m_deb = m_work.filePath(debs.first());
        m_root = m_work.filePath(QStringLiteral("root"));
        QVERIFY(!run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root}).isNull());
    }

    void nameAndControlFields()
    {
        const QString arch = QString::fromLatin1(run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")})).trimmed();
        QCOMPARE(QFileInfo(m_deb).fileName(), QStringLiteral("wendora_%1_%2.deb").arg(QStringLiteral(WENDORA_VERSION), arch));
        QCOMPARE(field("Package"), QStringLiteral("wendora"));
        QCOMPARE(field("Version"), QStringLiteral(WENDORA_VERSION));
        QCOMPARE(field("Architecture"), arch);
        QCOMPARE(field("Section"), QStringLiteral("graphics"));
        QVERIFY2(QRegularExpression(QStringLiteral("^[^<>]+ <[^@<>\\s]+@[^@<>\\s]+>$")).match(field("Maintainer")).hasMatch(),
                 qPrintable(field("Maintainer")));
    }

    // Worked out from the binary: every library it links, with the least
    // version of its package that has the symbols used.
    void dependsOnTheLinkedLibraries()
    {
        const QString depends = field("Depends");
        QHash<QString, QString> versions;
        for (const QString &entry : depends.split(QStringLiteral(", "))) {
            const qsizetype blank = entry.indexOf(u' ');
            versions.insert(entry.left(blank), blank < 0 ? QString() : entry.mid(blank + 1));
        }
        for (const char *package : {"libc6", "libstdc++6", "libjpeg62-turbo", "libqt6core6", "libqt6gui6", "libqt6widgets6"})
            QVERIFY2(versions.value(QString::fromLatin1(package)).startsWith(QStringLiteral("(>= ")),
                     qPrintable(QStringLiteral("%1 in: %2").arg(QString::fromLatin1(package), depends)));
    }

    void holdsTheProgramAndItsDesktopFiles()
    {
        QStringList expected = {QStringLiteral("usr/bin/wendora"),
                                QStringLiteral("usr/share/applications/%1.desktop").arg(AppId),
                                QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(AppId),
                                QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(AppId)};
        for (const QString &size : QStringLiteral(ICON_SIZES).split(u','))
            expected << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size, AppId);
        QStringList files;
        QDirIterator it(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(m_root).relativeFilePath(it.next());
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
        QVERIFY(!dynamic.isEmpty());
        const QRegularExpression path(QStringLiteral("\\((?:RPATH|RUNPATH)\\).*\\[(.*)\\]"));
        for (auto it = path.globalMatch(dynamic); it.hasNext();)
            for (const QString &dir : it.next().captured(1).split(u':'))
                QVERIFY2(dir.startsWith(u'/'), qPrintable(QStringLiteral("search path entry '%1'").arg(dir)));
    }

    void unpackedProgramShowsItsWindow()
    {
        Desktop desktop;
        QVERIFY(desktop.isUp());
        desktop.setProgram(m_root + QStringLiteral("/usr/bin/wendora"));
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QVERIFY(desktop.close(window));
        QCOMPARE(desktop.waitForExit(), 0);
    }

private:
    QString field(const char *name)
    {
        return QString::fromUtf8(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QString::fromLatin1(name)})).trimmed();
    }

    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
