// SPDX-License-Identifier: MIT
// The program's icons for the icon theme, as drawn into resources/icons.
#include <QDir>
#include <QImage>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Checks the icon files in ICONS_DIR, a path passed in as a macro. Each PNG must be square with
// the camera in its middle, which drawnArea() measures from the alpha values; the SVG must parse
// to its end, have a square view box and hold at least one element besides groups.
const QDir Icons(QStringLiteral(ICONS_DIR));

// The smallest rectangle holding every pixel that is not fully transparent.
QRect drawnArea(const QImage &image)
{
    // Uniting with a null rectangle gives the other one, so the first visible pixel starts the
    // area. An image without any returns it null, with width 0.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                area |= QRect(x, y, 1, 1);
    return area;
}

} // namespace

class TestIcons : public QObject
{
    Q_OBJECT
private slots:
    void squareAndCentred_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            QTest::addRow("%d", size) << size;
    }
    void squareAndCentred()
    {
        QFETCH(int, size);
        const QImage icon(Icons.filePath(QStringLiteral("wendora-%1.png").arg(size)));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        const QRect camera = drawnArea(icon);
        // The 50 x 29 camera (48 x 27 of it drawn), scaled to the canvas's
        // width and centred on it.
        QVERIFY2(qAbs(camera.width() - size * 48 / 50) <= 2, qPrintable(QString::number(camera.width())));
        // Integer division: at size 256 this asks for 138 rows, give or take 2, and the check
        // above for 245 columns.
        QVERIFY2(qAbs(camera.height() - size * 27 / 50) <= 2, qPrintable(QString::number(camera.height())));
        // right() is the last column inside, so size - 1 - right() counts the empty ones beyond
        // it. An odd remainder leaves the margins one apart.
        QVERIFY(qAbs(camera.left() - (size - 1 - camera.right())) <= 1);
        QVERIFY(qAbs(camera.top() - (size - 1 - camera.bottom())) <= 1);
    }

    void scalableIsSquare()
    {
        QFile file(Icons.filePath(QStringLiteral("wendora.svg")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader svg(&file);
        QVERIFY(svg.readNextStartElement());
        QCOMPARE(svg.name(), QStringLiteral("svg"));
        QCOMPARE(svg.namespaceUri(), QStringLiteral("http://www.w3.org/2000/svg"));
        const QStringList viewBox = svg.attributes().value(QStringLiteral("viewBox")).toString().split(u' ');
        QCOMPARE(viewBox.size(), 4);
        QVERIFY(viewBox[2].toDouble() > 0);
        QCOMPARE(viewBox[2], viewBox[3]);
        int shapes = 0;
        while (!svg.atEnd())
            if (svg.readNext() == QXmlStreamReader::StartElement && svg.name() != QStringLiteral("g"))
                ++shapes;
        // atEnd() is also true after a parse error, so this has to be asked after the loop.
        QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
        QVERIFY(shapes > 0);
    }
};

QTEST_GUILESS_MAIN(TestIcons)
#include "tst_icons.moc"
