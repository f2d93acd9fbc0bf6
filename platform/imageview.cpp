#include "platform/imageview.h"

#include <QPainter>

ImageView::ImageView(QWidget *parent) : QWidget(parent) {}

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

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
}
