// SPDX-License-Identifier: MIT
#include <QProcess>
#include <QtTest>

class TestExit : public QObject
{
    Q_OBJECT
private slots:
    // The end of the program never destroys what a worker still uses: while
    // one draws, the process ends with 0 at once, its statics left alone;
    // with none running, main() ends as usual, and the sanitizers' leak check
    // runs.
    void endsWithZero_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<bool>("usualEnd");
        QTest::newRow("no worker") << "none" << true;
        QTest::newRow("a worker that has ended") << "ended" << true;
        QTest::newRow("a worker drawing") << "drawing" << false;
    }
    void endsWithZero()
    {
        QFETCH(QString, worker);
        QFETCH(bool, usualEnd);
        QProcess probe;
        probe.start(QStringLiteral(EXIT_PROBE), {worker});
        const bool finished = probe.waitForFinished(20000);
        if (!finished) {
            probe.kill();
            probe.waitForFinished();
        }
        QVERIFY(finished);
        const QByteArray err = probe.readAllStandardError();
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(probe.exitCode() == 0, err.constData());
        QVERIFY2(!err.contains("Sanitizer"), err.constData());
        QCOMPARE(probe.readAllStandardOutput().contains("statics destroyed"), usualEnd);
    }
};

QTEST_GUILESS_MAIN(TestExit)

#include "tst_exit.moc"
