// SPDX-License-Identifier: MIT
// The picture view: loads into its box on a worker, repaints by copying, draws anew when the box or its flags change.
#include "loading/imageview.h"

#include <QPainter>
#include <QThread>

#include <exception>

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    // paintEvent covers every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

ImageView::~ImageView()
{
    m_redraw.reset();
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

Task<void> ImageView::load(QByteArray name, Folder folder, QList<QByteArray> keep)
{
    const Placement placement = this->placement();
    const DecodeAhead::Claim claim = m_ahead.claim(name, folder, placement, keep);
    auto work = [=](const std::atomic<bool> &stop) { return claim.load(name, folder, placement, stop); };
    Picture picture = co_await onWorker(std::move(work));
    m_redraw.reset();
    m_picture = std::move(picture);
    m_name = std::move(name);
    m_folder = std::move(folder);
    update();
}

void ImageView::decodeAhead(const QList<QByteArray> &names, const Folder &folder)
{
    m_ahead.start(names, folder, placement());
}

void ImageView::clear()
{
    m_ahead.drop();
    m_redraw.reset();
    m_folder.reset();
    if (m_picture.isEmpty())
        return;
    m_picture = Picture();
    update();
}

// The file is read again: only its copy for the old box was kept. Until
// then the old copy shows.
Task<void> ImageView::redraw(Placement placement)
{
    auto work = [name = m_name, folder = m_folder, placement](const std::atomic<bool> &stop) {
        LoadHooks hooks;
        hooks.directory = folder ? folder->fd() : AT_FDCWD;
        hooks.stop = &stop;
        hooks.bands = QThread::idealThreadCount(); // the user waits for it
        const DecodeAhead::WaitedLoad waited;
        return Picture::load(name, placement, hooks);
    };
    Picture picture = co_await onWorker(std::move(work));
    m_picture = std::move(picture);
    update();
}

void ImageView::resume(std::coroutine_handle<> handle)
{
    handle.resume();
    redrawn();
}

// A failure is reported as a load's would be, and leaves the view empty.
void ImageView::redrawn()
{
    if (!m_redraw.isDone())
        return;
    try {
        m_redraw.result();
    } catch (const std::exception &) {
        m_picture = Picture();
        update();
        QMetaObject::invokeMethod(
            this, [error = std::current_exception()] { std::rethrow_exception(error); }, Qt::QueuedConnection);
    }
    m_redraw.reset();
}

void ImageView::paintEvent(QPaintEvent *)
{
    if (!m_picture.isEmpty() && m_picture.placement() != placement() && !m_redraw.isValid()) {
        m_redraw = redraw(placement());
        m_redraw.start(this);
        redrawn();
    }
    const QImage &image = m_picture.drawn();
    QPainter painter(this);
    const QBrush background = palette().window();
    painter.fillRect(QRect(image.width(), 0, width() - image.width(), height()), background);
    painter.fillRect(QRect(0, image.height(), image.width(), height() - image.height()), background);
    if (!image.isNull())
        painter.drawImage(0, 0, image);
}
