#pragma once

#include "platform/picture.h"

#include <QImage>
#include <QRect>
#include <QWidget>

// The picture view: holds one picture and draws it into its box.
class ImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);

    bool proportional() const { return m_proportional; }
    void setProportional(bool on);
    bool stretch() const { return m_stretch; }
    void setStretch(bool on);

    // Throws Exception on failure; the picture and the view then stay as they were.
    void load(const QByteArray &name);
    void clear();
    const Picture &picture() const { return m_picture; }

    // Where a stretched, proportional picture goes in the box: at the
    // top-left, as wide or as tall as the box, and at least one pixel thick.
    // Empty when nothing is drawn.
    static QRect fitRect(QSize picture, QSize box);
    // The picture drawn unsmoothed into target, cut to the size visible from
    // the target's top-left corner: what a repaint copies to the screen.
    static QImage drawn(const QImage &picture, const QRect &target, QSize visible);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect targetRect() const;
    const QImage &shown();

    Picture m_picture;
    // The visible part of the picture exactly as drawn into the target, so
    // that a repaint is a plain copy even for a huge picture.
    QImage m_shown;
    QRect m_shownTarget;
    bool m_proportional = false;
    bool m_stretch = false;
};
