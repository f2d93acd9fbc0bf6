// SPDX-License-Identifier: MIT
// The picture view: loads into its box, repaints by copying, draws anew when the box or its flags change.
#include "platform/imageview.h"

#include <QPainter>

#include <exception>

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
    const Placement placement = this->placement();
    std::optional<DecodeAhead::Result> ahead = m_ahead.claim(name);
    DirectoryHandle directory = DirectoryHandle::current();
    LoadHooks hooks;
    hooks.directory = directory.fd();
    if (ahead && ahead->picture.placement() == placement) {
        // The load opens the file, checks its extension and then asks here.
        hooks.opened = [&](int fd) -> std::optional<Picture> {
            if (!ahead->sameContent(fd))
                return std::nullopt;
            return std::move(ahead->picture);
        };
    }
    m_picture = Picture::load(name, placement, hooks);
    m_name = name;
    m_directory = std::move(directory);
    update();
}

void ImageView::decodeAhead(const QByteArray &name)
{
    m_ahead.start(name, placement());
}

void ImageView::clear()
{
    m_ahead.drop();
    if (m_picture.isEmpty())
        return;
    m_picture = Picture();
    update();
}

// The file is read again: only its copy for the old box was kept. A failure
// is reported once this paint is over, as a load's would be, and leaves the
// view empty.
void ImageView::redraw()
{
    LoadHooks hooks;
    hooks.directory = m_directory.fd();
    try {
        m_picture = Picture::load(m_name, placement(), hooks);
    } catch (const std::exception &) {
        m_picture = Picture();
        QMetaObject::invokeMethod(
            this, [error = std::current_exception()] { std::rethrow_exception(error); }, Qt::QueuedConnection);
    }
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (!m_picture.isEmpty() && m_picture.placement() != placement())
        redraw();
    const QImage &image = m_picture.drawn();
    QPainter painter(this);
    const QBrush background = palette().window();
    painter.fillRect(QRect(image.width(), 0, width() - image.width(), height()), background);
    painter.fillRect(QRect(0, image.height(), image.width(), height() - image.height()), background);
    if (!image.isNull())
        painter.drawImage(0, 0, image);
}
