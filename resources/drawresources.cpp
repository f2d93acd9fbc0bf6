// SPDX-License-Identifier: MIT
// Draws the button pictures, the window icon and the program's icons for the
// icon theme into the folder given as the first argument:
// cmake --build build --target drawresources && build/drawresources resources
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace {

// Each drawing function paints with QPainter on its own transparent QImage and returns it, and
// main() saves the results as PNG files. The camera is instead a table of shapes with two readers:
// drawCamera() paints it for the window icon and the sized icons, and cameraSvg() writes it out as
// SVG text, so a change to the table reaches both. The functions share nothing but constants.
// main() has to create the application object first, because exitSign() draws text.
const QColor Green(0x2e, 0x9d, 0x3a);

// The fill is needed: a new QImage holds uninitialised pixels, which would show wherever nothing
// is painted.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Leaves its pen and brush set on p, so callers choose their own before painting the symbol.
void greenSquare(QPainter &p)
{
    p.setPen(QPen(Green.darker(130), 1));
    p.setBrush(Green);
    // The 1-wide pen straddles the edge: 1.5 to 38.5 becomes 1 to 39 painted, a clear pixel on
    // every side of the 40-pixel canvas.
    p.drawRoundedRect(QRectF(1.5, 1.5, 37, 37), 6, 6);
}

QImage play()
{
    QImage image = canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    greenSquare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Its box is centred on x = 22, but its centre of mass is at (14 + 30 + 14) / 3 = 19.3, so it
    // looks centred in the square.
    p.drawPolygon(QPolygonF({QPointF(14, 10), QPointF(30, 20), QPointF(14, 30)}));
    return image;
}

QImage stop()
{
    QImage image = canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    greenSquare(p);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(12, 12, 16, 16));
    return image;
}

QImage folder()
{
    QImage image = canvas(44, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xb0, 0x80, 0x10), 1));
    p.setBrush(QColor(0xf0, 0xc0, 0x30));
    QPainterPath back;
    back.moveTo(3, 8);
    back.lineTo(16, 8);
    back.lineTo(20, 12);
    back.lineTo(41, 12);
    back.lineTo(41, 35);
    back.lineTo(3, 35);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(0xff, 0xd8, 0x50));
    // Painted over the back with the same pen. It shares the bottom edge and leans right to x =
    // 43, hence the 44-pixel width.
    p.drawPolygon(QPolygonF({QPointF(3, 35), QPointF(8, 17), QPointF(43, 17), QPointF(41, 35)}));
    return image;
}

QImage exitSign()
{
    QImage image = canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // Starting half a step (22.5°) round gives flat sides at top, bottom, left and right;
        // starting at 0° would put corners there.
        const double a = (22.5 + 45.0 * i) * M_PI / 180.0;
        octagon << QPointF(20 + 19 * std::cos(a), 20 + 19 * std::sin(a));
    }
    p.setPen(QPen(QColor(0x90, 0x10, 0x10), 1));
    p.setBrush(QColor(0xd0, 0x20, 0x20));
    p.drawPolygon(octagon);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // In pixels, so the text size does not depend on the screen's resolution.
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 40, 40), Qt::AlignCenter, QStringLiteral("Ende"));
    return image;
}

QImage magnifier()
{
    QImage image = canvas(30, 30);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x50, 0x30, 0x10), 4, Qt::SolidLine, Qt::RoundCap));
    // Handle before lens: it starts about 8.5 from the lens centre, right at the rim, so the rim
    // covers the joint.
    p.drawLine(QPointF(18, 18), QPointF(27, 27));
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2.5));
    p.setBrush(QColor(0xc8, 0xe4, 0xff, 200));
    p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
    return image;
}

// The camera in its own 50 x 29 coordinates, as shapes, so that the pictures
// and the scalable icon come from one drawing.
struct Shape
{
    enum Kind { RoundedRect, Circle, Rect } kind;
    // Must be square for a Circle: the SVG takes the radius from the width alone, while
    // drawEllipse() follows both sides.
    QRectF rect;
    qreal radius;
    QColor fill;
    bool outlined;
};

const QSizeF CameraSize(50, 29);
const QColor CameraOutline(0x20, 0x20, 0x20);
// Painted in this order, later shapes on top: the body, from y = 5.5, hides the lower end of the
// first shape, which reaches 7.5. Both circles are centred on (25, 16.5).
const Shape Camera[] = {
    {Shape::RoundedRect, QRectF(14, 1.5, 16, 6), 2, QColor(0x40, 0x40, 0x48), true},
    {Shape::RoundedRect, QRectF(1.5, 5.5, 47, 22), 4, QColor(0x40, 0x40, 0x48), true},
    {Shape::Circle, QRectF(16, 7.5, 18, 18), 0, QColor(0x90, 0xa0, 0xb0), true},
    {Shape::Circle, QRectF(19.5, 11, 11, 11), 0, QColor(0x20, 0x30, 0x50), true},
    {Shape::Rect, QRectF(40, 8, 5, 3), 0, QColor(0xf0, 0xd0, 0x40), false},
};

// Paints in the table's units under whatever transform p already has; the outline's width scales
// along.
void drawCamera(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    for (const Shape &s : Camera) {
        p.setPen(s.outlined ? QPen(CameraOutline, 1) : QPen(Qt::NoPen));
        p.setBrush(s.fill);
        switch (s.kind) {
        case Shape::RoundedRect:
            p.drawRoundedRect(s.rect, s.radius, s.radius);
            break;
        case Shape::Circle:
            p.drawEllipse(s.rect);
            break;
        case Shape::Rect:
            p.drawRect(s.rect);
            break;
        }
    }
}

// The window icon.
QImage camera()
{
    QImage image = canvas(int(CameraSize.width()), int(CameraSize.height()));
    QPainter p(&image);
    drawCamera(p);
    return image;
}

// The camera centred on a square, for the icon theme.
const int IconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QImage cameraIcon(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    const qreal scale = size / CameraSize.width();
    // Before the scaling, so the shift counts in pixels. For size 16 the scale is 0.32, the camera
    // 9.28 high and the shift 3.36; after scale() it would shrink to about 1.08.
    p.translate(0, (size - CameraSize.height() * scale) / 2);
    p.scale(scale, scale);
    drawCamera(p);
    return image;
}

// The same camera as a scalable icon.
QByteArray cameraSvg()
{
    const qreal side = CameraSize.width();
    // The view box is a 50 x 50 square, and the group moves down (50 - 29) / 2 = 10.5 to centre
    // the camera.
    QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" viewBox=\"0 0 %1 %1\">\n"
                                 " <g transform=\"translate(0 %2)\">\n")
                      .arg(side)
                      .arg((side - CameraSize.height()) / 2);
    for (const Shape &s : Camera) {
        // HexRgb drops alpha, so a translucent fill in the table would come out opaque here.
        const QString fill = s.fill.name(QColor::HexRgb);
        const QString paint = s.outlined ? QStringLiteral(" fill=\"%1\" stroke=\"%2\" stroke-width=\"1\"")
                                               .arg(fill, CameraOutline.name(QColor::HexRgb))
                                         : QStringLiteral(" fill=\"%1\"").arg(fill);
        const QRectF r = s.rect;
        // Both rectangle kinds share the other branch: a radius of 0 gives square corners.
        if (s.kind == Shape::Circle)
            svg += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\"%4/>\n")
                       .arg(r.center().x()).arg(r.center().y()).arg(r.width() / 2).arg(paint);
        else
            svg += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\"%6/>\n")
                       .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(s.radius).arg(paint);
    }
    svg += QStringLiteral(" </g>\n</svg>\n");
    return svg.toUtf8();
}

// False if the file cannot be opened or fewer bytes are accepted than given; existing content is
// replaced.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    // The chain stops at the first failure, leaving files already written in place. mkpath() comes
    // before anything goes into icons, and also succeeds if the folder exists.
    bool ok = play().save(dir.filePath(QStringLiteral("play.png")))
              && stop().save(dir.filePath(QStringLiteral("stop.png")))
              && folder().save(dir.filePath(QStringLiteral("folder.png")))
              && exitSign().save(dir.filePath(QStringLiteral("exit.png")))
              && magnifier().save(dir.filePath(QStringLiteral("search.png")))
              && camera().save(dir.filePath(QStringLiteral("wendora.png")))
              && dir.mkpath(QStringLiteral("icons"))
              && writeFile(dir.filePath(QStringLiteral("icons/wendora.svg")), cameraSvg());
    // After a failure, ok short-circuits the rest, so no further icon is drawn or saved.
    for (const int size : IconSizes)
        ok = ok && cameraIcon(size).save(dir.filePath(QStringLiteral("icons/wendora-%1.png").arg(size)));
    return ok ? 0 : 1;
}
