// The real program in a real window on a private X server.
#include "desktop.h"

#include <QDir>
#include <QtTest>

namespace {
const QPoint Client(49, 12);
const QPoint ExitButton = Client + QPoint(300, 572);
} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT
private slots:
    void windowAppearsAndEnds_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("exit button") << false;
        QTest::newRow("close box") << true;
    }
    void windowAppearsAndEnds()
    {
        QFETCH(bool, closeBox);
        Desktop desktop;
        QVERIFY(desktop.isUp());
        QVERIFY(desktop.startViewer(QDir::tempPath()));
        const QString window = desktop.findWindow(QStringLiteral("Fotarion"));
        QVERIFY(!window.isEmpty());
        QCOMPARE(desktop.geometry(window), QRect(Client, QSize(1200, 769)));
        if (closeBox)
            QVERIFY(desktop.close(window));
        else
            QVERIFY(desktop.click(ExitButton));
        QCOMPARE(desktop.waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
