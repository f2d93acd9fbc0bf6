// SPDX-License-Identifier: MIT
// The picture view: loads into its box on a worker, repaints by copying the drawn copy.
#include "loading/imageview.h"

#include <QPainter>

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    // paintEvent covers every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ImageView::~ImageView() = default;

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

Task<void> ImageView::load(QByteArray name, Folder folder, QList<QByteArray> keep)
{
    // Taken once, so the search for a decode ahead and the load itself use the same placement even
    // if the view changes meanwhile.
    const Placement placement = this->placement();
    const DecodeAhead::Handover handover = m_ahead.handOver(name, folder, placement, keep);
    // Captures by copy: the worker has its own name and folder, and its handover keeps the claimed
    // job alive after m_ahead has let go of it.
    auto work = [=](const std::atomic<bool> &stop) { return handover.load(name, folder, placement, stop); };
    m_picture = co_await onWorker(mediumOf(folder), std::move(work));
    update();
}

void ImageView::decodeAhead(const QList<QByteArray> &names, const Folder &folder)
{
    m_ahead.start(names, folder, placement());
}

void ImageView::clear()
{
    // Before the early return, since decodes may be under way while no picture is shown.
    m_ahead.drop();
    if (m_picture.isEmpty())
        return;
    m_picture = Picture();
    update();
}

void ImageView::paintEvent(QPaintEvent *)
{
    const QImage &image = m_picture.drawn();
    QPainter painter(this);
    const QBrush background = palette().window();
    // Right strip at full height, then the rest below the image: a 600x400 image in an 800x600
    // view leaves 200x600 and 600x200. A null image has width 0, so the first strip covers the
    // whole view.
    painter.fillRect(QRect(image.width(), 0, width() - image.width(), height()), background);
    painter.fillRect(QRect(0, image.height(), image.width(), height() - image.height()), background);
    if (!image.isNull())
        painter.drawImage(0, 0, image);
}
