#include "platform/imageview.h"

#include <QPainter>

#include <algorithm>

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    // paintEvent covers every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageView::setProportional(bool on)
{
    if (on == m_proportional)
        return;
    m_proportional = on;
    update();
}

void ImageView::setStretch(bool on)
{
    if (on == m_stretch)
        return;
    m_stretch = on;
    update();
}

void ImageView::load(const QByteArray &name)
{
    std::optional<DecodeAhead::Result> ahead = m_ahead.claim(name);
    LoadHooks hooks;
    bool taken = false;
    if (ahead) {
        // The load opens the file, checks its extension and then asks here.
        hooks.opened = [&](int fd) -> std::optional<QImage> {
            if (!ahead->sameFile(fd))
                return std::nullopt;
            taken = true;
            return std::move(ahead->picture);
        };
    }
    m_picture.load(name, hooks);
    m_shown = taken ? std::move(ahead->drawn) : QImage();
    m_shownTarget = taken ? ahead->target : QRect();
    update();
}

void ImageView::decodeAhead(const QByteArray &name)
{
    const QSize box = size();
    const bool stretch = m_stretch;
    const bool proportional = m_proportional;
    m_ahead.start(name, [box, stretch, proportional](DecodeAhead::Result &result) {
        result.target = targetRect(result.picture.size(), box, stretch, proportional);
        const QRect visible = result.target & QRect(QPoint(0, 0), box);
        if (!visible.isEmpty())
            result.drawn = drawn(result.picture, result.target, visible.size());
    });
}

void ImageView::clear()
{
    m_ahead.drop();
    if (m_picture.isEmpty())
        return;
    m_picture.clear();
    m_shown = QImage();
    update();
}

QRect ImageView::fitRect(QSize picture, QSize box)
{
    const int pw = picture.width(), ph = picture.height();
    const int bw = box.width(), bh = box.height();
    if (pw <= 0 || ph <= 0 || bw <= 0 || bh <= 0)
        return {};
    int w = bw;
    int h = int(qint64(ph) * bw / pw);
    if (h > bh) {
        h = bh;
        w = int(qint64(pw) * bh / ph);
    }
    // A very thin picture stays visible as a line instead of vanishing.
    return QRect(0, 0, std::max(w, 1), std::max(h, 1));
}

QRect ImageView::targetRect(QSize picture, QSize box, bool stretch, bool proportional)
{
    if (picture.isEmpty())
        return {};
    if (stretch && proportional)
        return fitRect(picture, box);
    if (stretch)
        return QRect(QPoint(0, 0), box);
    return QRect(QPoint(0, 0), picture);
}

QRect ImageView::targetRect() const
{
    return targetRect(m_picture.image().size(), size(), m_stretch, m_proportional);
}

const QImage &ImageView::shown()
{
    const QRect target = targetRect();
    const QRect visible = target & rect();
    if (visible.isEmpty()) {
        m_shown = QImage();
    } else if (m_shown.isNull() || target != m_shownTarget || m_shown.size() != visible.size()) {
        m_shown = drawn(m_picture.image(), target, visible.size());
        m_shownTarget = target;
    }
    return m_shown;
}

QImage ImageView::drawn(const QImage &picture, const QRect &target, QSize visible)
{
    // Unsmoothed, as a direct draw would do; RGB32 copies straight to the screen.
    QImage image(visible, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(target, picture);
    return image;
}

void ImageView::paintEvent(QPaintEvent *)
{
    const QImage &image = shown();
    QPainter painter(this);
    const QBrush background = palette().window();
    painter.fillRect(QRect(image.width(), 0, width() - image.width(), height()), background);
    painter.fillRect(QRect(0, image.height(), image.width(), height() - image.height()), background);
    if (!image.isNull())
        painter.drawImage(0, 0, image);
}
