// SPDX-License-Identifier: MIT
// The fuzz target's check in the normal build: the generated seeds, and
// simple mutations of them, through the same oracle.
#include "fuzzoracle.h"

#include "base/exception.h"
#include "jpeg/picture.h"

#include <QtTest>

#include <random>

class TestFuzzSeeds : public QObject
{
    Q_OBJECT

private slots:
    void seeds_data();
    void seeds();
    void mutations_data();
    void mutations();
};

void TestFuzzSeeds::seeds_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("loads");
    for (const FuzzOracle::Seed &seed : FuzzOracle::seeds())
        QTest::newRow(seed.name.constData()) << seed.bytes << seed.loads;
}

void TestFuzzSeeds::seeds()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, loads);
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    QCOMPARE(FuzzOracle::check(data, std::size_t(bytes.size()), FuzzOracle::fuzzBudget()), QString());
    QString message;
    try {
        QVERIFY(!Picture::fromJpegBytes(data, std::size_t(bytes.size()), FuzzOracle::fuzzBudget()).isNull());
    } catch (const Exception &e) {
        message = e.message();
    }
    QCOMPARE(message, loads ? QString() : QStringLiteral("JPEG error"));
}

// The small files of each kind: the table's damaged rows are its mutations.
void TestFuzzSeeds::mutations_data()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const FuzzOracle::Seed &seed : FuzzOracle::kinds())
        QTest::newRow(seed.name.constData()) << seed.bytes;
}

// Cut short, and bytes changed here and there, headers included.
void TestFuzzSeeds::mutations()
{
    QFETCH(QByteArray, bytes);
    // Small, so that frames made huge by a changed byte meet the budget.
    const std::uint64_t budget = std::uint64_t(64) << 20;
    QList<QByteArray> inputs;
    for (int part = 0; part < 16; ++part)
        inputs << bytes.left(bytes.size() * part / 16);
    std::mt19937 random(uint(bytes.size()));
    for (int i = 0; i < 200; ++i) {
        QByteArray changed = bytes;
        const int changes = 1 + int(random() % 4);
        for (int c = 0; c < changes; ++c)
            changed[qsizetype(random() % std::uint32_t(changed.size()))] = char(random());
        inputs << changed;
    }
    QStringList faults;
    for (const QByteArray &input : inputs) {
        const QString fault = FuzzOracle::check(reinterpret_cast<const std::uint8_t *>(input.constData()),
                                                std::size_t(input.size()), budget);
        if (!fault.isEmpty())
            faults << fault + QStringLiteral(" (input %1)").arg(QString::fromLatin1(input.toHex()));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestFuzzSeeds)
#include "tst_fuzzseeds.moc"
