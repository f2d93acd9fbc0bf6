// SPDX-License-Identifier: MIT
#include "awaited.h"
#include "jpegfixtures.h"

#include "base/exception.h"
#include "loading/imageview.h"
#include "jpeg/memorybudget.h"
#include "jpeg/picture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace JpegFixtures;

namespace {

// Checks how a picture is placed in a box, sampled to its drawn size and shown by an ImageView,
// mostly pixel for pixel. initTestCase() writes JPEG files into a temporary folder and makes it
// the current one, so the tests load them by bare name. Expected pixels come from whole(), from
// Picture::draw() or from numbered() images that tell where each pixel was taken. The repaint test
// counts paint events with an event filter, after the pending ones have been delivered.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // False lets the event go on to the view, which still paints itself; the filter only counts.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// grab() paints the widget at once, shown or not. The fixed format lets the result be compared
// directly with drawn pictures.
QImage rendered(ImageView &view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Paints whatever update() asked for: the requests are posted events.
void deliverPaints()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Whether every pixel of the area shows the colour.
bool allOf(const QImage &image, const QRect &area, QRgb colour)
{
    // bottom() and right() lie inside the rectangle, hence <=. An empty area gives true, which
    // scaledPicture() relies on when the picture leaves no strip beside or below it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != colour)
                return false;
    return true;
}

// A picture whose every pixel tells its own column and row (up to 4096 each).
QImage numbered(QSize size)
{
    QImage image(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            // Red and green hold the low eight bits of column and row, blue the next four of each.
            // Column 1000, row 700 becomes 232, 188 and 3 | 2 << 4 = 35.
            line[x * 3] = uchar(x);
            line[x * 3 + 1] = uchar(y);
            line[x * 3 + 2] = uchar(x >> 8 | (y >> 8) << 4);
        }
    }
    return image;
}

// The reverse of numbered(): 232, 188, 35 gives 232 + 3 * 256 = 1000 and 188 + 2 * 256 = 700.
QPoint numberOf(QRgb pixel)
{
    return QPoint(qRed(pixel) | (qBlue(pixel) & 15) << 8, qGreen(pixel) | (qBlue(pixel) >> 4) << 8);
}

// Unsmoothed scaling takes, for drawn pixel d, the source pixel under d's
// centre mapped back: floor((d + 1/2) * source / drawn). Qt steps through the
// source in 16.16 fixed point and rounds down, so where that centre lies
// within 1/64 pixel past a source pixel's edge, the pixel before may come.
bool takes(int drawn, int source, int sourceSize, int drawnSize)
{
    // From 1024 to 800 pixels, drawn pixel 12 has its centre at 12.5 * 1024 / 800 = 16 exactly, so
    // both 16 and 15 pass. Pixel 0 has it at 0.64, and only 0 passes.
    const double centre = (drawn + 0.5) * sourceSize / drawnSize;
    return source == int(centre) || source == int(centre - 1.0 / 64);
}

// Every pixel of the named file's picture, RGB32, as a load decodes it.
QImage whole(const QByteArray &name)
{
    // The box is larger than the pictures used here, so nothing is cut. Only the box is given: the
    // result relies on Placement's defaults leaving the picture unscaled.
    return Picture::load(name, {QSize(65500, 65500)}).drawn();
}

} // namespace

class TestImageView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fitRect_data();
    void fitRect();
    void scaledPicture_data();
    void scaledPicture();
    void nearestNeighbour_data();
    void nearestNeighbour();
    void sampledAsDrawnWhole_data();
    void sampledAsDrawnWhole();
    void paintCopiesTheDrawnPicture();
    void exactSizeIsCopied();
    void unscaledIsClipped();
    void strayStripShowsBackground();
    void repaints_data();
    void repaints();

private:
    QTemporaryDir m_dir;
    // The current directory before the test, restored at the end so that the process does not stay
    // in the temporary folder when m_dir removes it.
    QString m_oldCurrent;
};

void TestImageView::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    const QList<QSize> sizes{{40, 30}, {30, 40}, {80, 60}, {800, 450}, {1000, 700}, {40, 24}};
    for (const QSize &size : sizes) {
        const QByteArray name = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + ".jpg";
        QVERIFY(writeFile(name, encode(blocks(size.width(), size.height()))));
    }
    // The size of 30x40.jpg with its pixels turned round, for strayStripShowsBackground(): only
    // the content tells the two apart.
    QVERIFY(writeFile("30x40m.jpg", encode(blocks(30, 40).mirrored(true, true))));
    // Starts with the JPEG start-of-image marker but has no valid segment after it, so the load
    // must fail.
    QVERIFY(writeFile("bad.jpg", "\xFF\xD8 not a picture"));
}

void TestImageView::cleanupTestCase()
{
    QDir::setCurrent(m_oldCurrent);
}

void TestImageView::fitRect_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QRect>("fit"); // empty: nothing drawn

    const QSize box(800, 600);
    QTest::newRow("640x480") << QSize(640, 480) << box << QRect(0, 0, 800, 600);
    QTest::newRow("480x640") << QSize(480, 640) << box << QRect(0, 0, 450, 600);
    // Fractions are dropped: 600 * 800 / 900 = 533.3 gives 533.
    QTest::newRow("900x600") << QSize(900, 600) << box << QRect(0, 0, 800, 533);
    QTest::newRow("800x450") << QSize(800, 450) << box << QRect(0, 0, 800, 450);
    QTest::newRow("400x400") << QSize(400, 400) << box << QRect(0, 0, 600, 600);
    QTest::newRow("1x1") << QSize(1, 1) << box << QRect(0, 0, 600, 600);
    QTest::newRow("801x600") << QSize(801, 600) << box << QRect(0, 0, 800, 599);
    // Filling the width gives a height of 600 * 800 / 799 = 600.75, cut to 600, which still fits.
    // So the whole box is used although the picture is slightly narrower in proportion.
    QTest::newRow("799x600") << QSize(799, 600) << box << QRect(0, 0, 800, 600);
    // Filling the width would need 601 rows, one too many, so the height decides: 800 * 600 / 601
    // = 798.7, cut to 798.
    QTest::newRow("800x601") << QSize(800, 601) << box << QRect(0, 0, 798, 600);
    // A very thin picture is drawn one pixel thick.
    QTest::newRow("900x1") << QSize(900, 1) << box << QRect(0, 0, 800, 1);
    QTest::newRow("1x900") << QSize(1, 900) << box << QRect(0, 0, 1, 600);
    // The height would come to 800 / 65500, which is 0 when cut; it must be raised to 1 or nothing
    // would be drawn.
    QTest::newRow("65500x1") << QSize(65500, 1) << box << QRect(0, 0, 800, 1);
    QTest::newRow("1x65500") << QSize(1, 65500) << box << QRect(0, 0, 1, 600);
    QTest::newRow("no picture") << QSize(0, 0) << box << QRect();
    QTest::newRow("no box") << QSize(640, 480) << QSize(0, 0) << QRect();
    // The product of two such sides, 4290250000, does not fit a signed 32-bit int, so the
    // calculation has to be wider.
    QTest::newRow("65500x65500 in 1x1") << QSize(65500, 65500) << QSize(1, 1) << QRect(0, 0, 1, 1);
}

void TestImageView::fitRect()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(QRect, fit);
    const QRect result = Placement::fitRect(picture, box);
    // Where nothing is to be drawn any empty rectangle will do, whatever its corner.
    if (fit.isEmpty())
        QVERIFY2(result.isEmpty(), qPrintable(QStringLiteral("%1x%2").arg(result.width()).arg(result.height())));
    else
        QCOMPARE(result, fit);
}

void TestImageView::scaledPicture_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("scale");

    // Whole scale factors: each picture pixel becomes a square, however the sampling rounds.
    QTest::newRow("landscape") << QByteArray("40x30.jpg") << QSize(800, 600) << 20;
    // 30 x 40 times 15 is 450 x 600, which leaves a strip 350 wide for the background check.
    QTest::newRow("portrait") << QByteArray("30x40.jpg") << QSize(800, 600) << 15;
    QTest::newRow("smaller box") << QByteArray("40x30.jpg") << QSize(400, 300) << 10;
}

void TestImageView::scaledPicture()
{
    QFETCH(QByteArray, name);
    QFETCH(QSize, box);
    QFETCH(int, scale);

    ImageView view;
    view.resize(box);
    view.setStretch(true);
    view.setProportional(true);
    loadNow(view, name);
    const QImage image = rendered(view);
    const QImage picture = whole(name);
    const QRect fit(0, 0, picture.width() * scale, picture.height() * scale);
    // Makes sure the row's scale is the one the placement chooses before pixels are compared by
    // it.
    QCOMPARE(Placement::fitRect(picture.size(), box), fit);
    for (int y = 0; y < fit.height(); ++y)
        for (int x = 0; x < fit.width(); ++x)
            if (image.pixel(x, y) != picture.pixel(x / scale, y / scale))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
    const QRgb background = view.palette().window().color().rgb();
    QVERIFY(allOf(image, QRect(fit.width(), 0, box.width() - fit.width(), box.height()), background));
    QVERIFY(allOf(image, QRect(0, fit.height(), box.width(), box.height() - fit.height()), background));
}

void TestImageView::nearestNeighbour_data()
{
    QTest::addColumn<QSize>("picture");

    // Into the 800 x 600 box, by factors that are not whole.
    QTest::newRow("801x600, shrunk to 800x599") << QSize(801, 600);
    QTest::newRow("1000x700, shrunk to 800x560") << QSize(1000, 700);
    QTest::newRow("1024x768, shrunk to 800x600") << QSize(1024, 768);
    QTest::newRow("480x640, shrunk to 450x600") << QSize(480, 640);
    QTest::newRow("640x481, enlarged to 798x600") << QSize(640, 481);
    QTest::newRow("300x200, enlarged to 800x533") << QSize(300, 200);
    QTest::newRow("7x5, enlarged to 800x571") << QSize(7, 5);
}

void TestImageView::nearestNeighbour()
{
    QFETCH(QSize, picture);
    const QRect fit = Placement::fitRect(picture, QSize(800, 600));
    // The image goes straight to draw(): JPEG compression would change the colours and with them
    // the numbers.
    const QImage image = Picture::draw(numbered(picture), fit, fit.size());
    QCOMPARE(image.size(), fit.size());
    for (int y = 0; y < fit.height(); ++y) {
        for (int x = 0; x < fit.width(); ++x) {
            const QPoint source = numberOf(image.pixel(x, y));
            if (!takes(x, source.x(), picture.width(), fit.width()) || !takes(y, source.y(), picture.height(), fit.height()))
                QFAIL(qPrintable(QStringLiteral("drawn pixel %1,%2 shows source pixel %3,%4")
                                     .arg(x).arg(y).arg(source.x()).arg(source.y())));
        }
    }
}

void TestImageView::sampledAsDrawnWhole_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("box");
    // Ignored in effect by the 100 x 100 row, whose box turns stretching off in the test body.
    QTest::addColumn<bool>("proportional"); // else stretched to the box, or unscaled when the box is 100 x 100

    const QSize box(800, 600);
    const QStringList kinds{"baseline", "progressive", "gray", "cmyk", "444"};
    // Crossing the box by one pixel, thin ones, odd widths enlarged, and one photo.
    for (const QSize size : {QSize(801, 600), QSize(800, 601), QSize(1, 900), QSize(900, 1), QSize(17, 9), QSize(33, 17),
                             QSize(1000, 700), QSize(1203, 2001)}) {
        // Each size runs in all five kinds, so a fault tied to one colour format or to progressive
        // files shows in its own row.
        for (const QString &kind : kinds)
            QTest::addRow("%dx%d %s", size.width(), size.height(), qPrintable(kind)) << size << kind << box << true;
    }
    QTest::newRow("6000x4000 baseline") << QSize(6000, 4000) << QString("baseline") << box << true;
    // Other placements: stretched out of proportion, at a scale whose
    // arithmetic Qt does in floating point, and cut by the box.
    QTest::newRow("stretched") << QSize(1000, 300) << QString("baseline") << box << false;
    QTest::newRow("stretched, factor 200") << QSize(2000, 2000) << QString("cmyk") << QSize(10, 10) << false;
    QTest::newRow("unscaled, cut") << QSize(1000, 700) << QString("progressive") << QSize(100, 100) << false;
    // Either side of the size past which the whole picture is drawn.
    QTest::newRow("32767 wide") << QSize(32767, 3) << QString("gray") << box << true;
    QTest::newRow("32768 wide") << QSize(32768, 3) << QString("gray") << box << true;
}

// The copy sampled from the rows as they are decoded is the one drawn from
// the whole picture, pixel for pixel.
void TestImageView::sampledAsDrawnWhole()
{
    QFETCH(QSize, size);
    QFETCH(QString, kind);
    QFETCH(QSize, box);
    QFETCH(bool, proportional);
    // Noise, because between equal neighbours a sample from the wrong pixel would go unnoticed.
    // The last argument depends on the size alone, so the kinds of one size share it.
    const QImage image = noise(size.width(), size.height(), quint32(size.width() * 7 + size.height()));
    Options options;
    options.progressive = kind == "progressive";
    if (kind == "444")
        options.hSampling = options.vSampling = 1;
    QByteArray jpeg;
    if (kind == "gray") {
        options.input = JCS_GRAYSCALE;
        jpeg = encode(image, options);
    } else if (kind == "cmyk") {
        const QByteArray rgb = packedRgb(image);
        QByteArray cmyk;
        // Turns three bytes a pixel into four: the RGB bytes serve as the first three inks, and
        // red xor blue as the fourth, so that it varies too.
        for (qsizetype i = 0; i < rgb.size(); i += 3)
            cmyk.append(rgb.mid(i, 3)).append(char(rgb[i] ^ rgb[i + 2]));
        options.input = JCS_CMYK;
        jpeg = encode(cmyk, size.width(), size.height(), options);
    } else {
        jpeg = encode(image, options);
    }
    QVERIFY(writeFile("sampled.jpg", jpeg));

    // The box size doubles as a switch: 100 x 100 means unscaled, any other box stretched.
    const Placement placement{box, box != QSize(100, 100), proportional};
    const Picture picture = Picture::load("sampled.jpg", placement);
    QCOMPARE(picture.size(), size);
    // The same bytes decoded whole, without a placement, as the reference for the copy sampled
    // during the load.
    const QImage decoded = Picture::fromJpegBytes(reinterpret_cast<const uchar *>(jpeg.constData()),
                                                  std::size_t(jpeg.size()), MemoryBudget::available());
    const QRect target = placement.target(size);
    QCOMPARE(picture.target(), target);
    // The target may reach past the box, but only the part inside is drawn. Unscaled, 1000 x 700
    // in a 100 x 100 box leaves an image of 100 x 100.
    const QImage expected = Picture::draw(decoded, target, (target & QRect(QPoint(0, 0), box)).size());
    QCOMPARE(picture.drawn().size(), expected.size());
    for (int y = 0; y < expected.height(); ++y) {
        // Four bytes a pixel, the unused one included, so both ways of drawing must fill that one
        // alike.
        if (std::memcmp(picture.drawn().constScanLine(y), expected.constScanLine(y), std::size_t(expected.width()) * 4) != 0)
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(y)));
    }
}

// The view shows what drawn() makes of its picture, also at a factor that is not whole.
void TestImageView::paintCopiesTheDrawnPicture()
{
    ImageView view;
    view.resize(800, 600);
    view.setStretch(true);
    view.setProportional(true);
    loadNow(view, "1000x700.jpg");
    // 700 * 800 / 1000 = 560 rows, a factor of 0.8.
    const QRect fit(0, 0, 800, 560);
    QCOMPARE(rendered(view).copy(fit), Picture::draw(whole("1000x700.jpg"), fit, fit.size()));
}

void TestImageView::exactSizeIsCopied()
{
    ImageView view;
    view.resize(800, 600);
    view.setStretch(true);
    view.setProportional(true);
    loadNow(view, "800x450.jpg");
    const QImage image = rendered(view);
    // The picture already fills the width, so the factor is 1 and each pixel must arrive
    // unchanged, with 150 rows of background below.
    QCOMPARE(image.copy(0, 0, 800, 450), whole("800x450.jpg"));
    QVERIFY(allOf(image, QRect(0, 450, 800, 150), view.palette().window().color().rgb()));
}

void TestImageView::unscaledIsClipped()
{
    ImageView view;
    view.resize(800, 600);
    // Neither stretch nor proportional is set, so this also checks that a new view shows pictures
    // unscaled. Of 1000 x 700 the upper left 800 x 600 remain.
    loadNow(view, "1000x700.jpg");
    QCOMPARE(rendered(view), whole("1000x700.jpg").copy(0, 0, 800, 600));
    // The same view again: the columns to the right of the small picture still held the large one
    // and must turn to background.
    loadNow(view, "40x24.jpg");
    const QImage image = rendered(view);
    QCOMPARE(image.copy(0, 0, 40, 24), whole("40x24.jpg"));
    QVERIFY(allOf(image, QRect(40, 0, 760, 600), view.palette().window().color().rgb()));
}

void TestImageView::strayStripShowsBackground()
{
    ImageView view;
    view.resize(800, 600);
    view.setStretch(true);
    view.setProportional(true);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    loadNow(view, "80x60.jpg");
    // Without picture pixels in the strip now, finding background there after the next load would
    // prove nothing. 80 x 60 fills the box, 30 x 40 only 450 columns of it.
    QVERIFY(!allOf(rendered(view), QRect(450, 0, 350, 600), view.palette().window().color().rgb()));
    loadNow(view, "30x40.jpg");
    const QImage image = rendered(view);
    QVERIFY(allOf(image, QRect(450, 0, 350, 600), view.palette().window().color().rgb()));
    // The last drawn pixel, at scale 15: 449 / 15 = 29 and 599 / 15 = 39, the picture's own last
    // pixel.
    QCOMPARE(image.pixel(449, 599), whole("30x40.jpg").pixel(29, 39));
    // Same size, other pixels: the copy made for the last picture must go.
    loadNow(view, "30x40m.jpg");
    QCOMPARE(rendered(view).pixel(449, 599), whole("30x40m.jpg").pixel(29, 39));
    // Shows that the two files differ at this pixel; otherwise the comparison before would also
    // pass with the old copy.
    QVERIFY(image.pixel(449, 599) != whole("30x40m.jpg").pixel(29, 39));
    view.clear();
    QVERIFY(view.picture().isEmpty());
    QVERIFY(allOf(rendered(view), view.rect(), view.palette().window().color().rgb()));
}

void TestImageView::repaints_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("repaint");

    QTest::newRow("load") << "load" << true;
    // A load that throws must leave the old picture in place, so there is nothing to paint anew.
    QTest::newRow("failed load") << "fail" << false;
    QTest::newRow("clear") << "clear" << true;
    QTest::newRow("clear nothing") << "clear twice" << false;
    QTest::newRow("same stretch") << "stretch on" << false;
    QTest::newRow("other stretch") << "stretch off" << true;
    QTest::newRow("same proportional") << "proportional on" << false;
    QTest::newRow("other proportional") << "proportional off" << true;
}

void TestImageView::repaints()
{
    QFETCH(QString, action);
    QFETCH(bool, repaint);

    ImageView view;
    view.resize(800, 600);
    view.setStretch(true);
    view.setProportional(true);
    loadNow(view, "40x30.jpg");
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The first clear happens before counting starts, so the one that is counted finds the view
    // already empty.
    if (action == "clear twice")
        view.clear();
    // Paints still pending from showing, loading or clearing have to be done before the filter is
    // installed, or they would be counted for the action.
    deliverPaints();
    PaintCounter counter;
    view.installEventFilter(&counter);
    // The key stays the same while the image data is neither replaced nor changed, so it shows
    // whether a failed load touched the picture without comparing pixels.
    const qint64 before = view.picture().drawn().cacheKey();

    if (action == "load") {
        loadNow(view, "30x40.jpg");
    } else if (action == "fail") {
        QVERIFY_THROWS_EXCEPTION(Exception, loadNow(view, "bad.jpg"));
        QCOMPARE(view.picture().drawn().cacheKey(), before);
    } else if (action.startsWith("clear")) {
        view.clear();
        QVERIFY(view.picture().isEmpty());
    } else if (action.startsWith("stretch")) {
        // The view starts with both settings on: a row ending in "on" sets the value it already
        // has, one ending in "off" changes it.
        view.setStretch(action.endsWith("on"));
    } else {
        view.setProportional(action.endsWith("on"));
    }

    // update() only asks for a paint, so the count is not final until the requests are delivered.
    deliverPaints();
    // Only whether it painted matters, as one change may lead to more than one paint event.
    QCOMPARE(counter.paints > 0, repaint);
}

// Widgets need a QApplication, which the guiless main would not create.
QTEST_MAIN(TestImageView)
#include "tst_imageview.moc"
