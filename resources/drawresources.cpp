// Draws the button pictures and the program icon into the folder given as
// the first argument: cmake --build build --target drawresources &&
// build/drawresources resources
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace {

const QColor Green(0x2e, 0x9d, 0x3a);

QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void greenSquare(QPainter &p)
{
    p.setPen(QPen(Green.darker(130), 1));
    p.setBrush(Green);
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
        const double a = (22.5 + 45.0 * i) * M_PI / 180.0;
        octagon << QPointF(20 + 19 * std::cos(a), 20 + 19 * std::sin(a));
    }
    p.setPen(QPen(QColor(0x90, 0x10, 0x10), 1));
    p.setBrush(QColor(0xd0, 0x20, 0x20));
    p.drawPolygon(octagon);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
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
    p.drawLine(QPointF(18, 18), QPointF(27, 27));
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2.5));
    p.setBrush(QColor(0xc8, 0xe4, 0xff, 200));
    p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
    return image;
}

QImage camera()
{
    QImage image = canvas(50, 29);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    p.setBrush(QColor(0x40, 0x40, 0x48));
    p.drawRoundedRect(QRectF(14, 1.5, 16, 6), 2, 2);
    p.drawRoundedRect(QRectF(1.5, 5.5, 47, 22), 4, 4);
    p.setBrush(QColor(0x90, 0xa0, 0xb0));
    p.drawEllipse(QPointF(25, 16.5), 9, 9);
    p.setBrush(QColor(0x20, 0x30, 0x50));
    p.drawEllipse(QPointF(25, 16.5), 5.5, 5.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf0, 0xd0, 0x40));
    p.drawRect(QRectF(40, 8, 5, 3));
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const bool ok = play().save(dir.filePath(QStringLiteral("play.png")))
                    && stop().save(dir.filePath(QStringLiteral("stop.png")))
                    && folder().save(dir.filePath(QStringLiteral("folder.png")))
                    && exitSign().save(dir.filePath(QStringLiteral("exit.png")))
                    && magnifier().save(dir.filePath(QStringLiteral("search.png")))
                    && camera().save(dir.filePath(QStringLiteral("wendora.png")));
    return ok ? 0 : 1;
}
