#pragma once

#include "platform/decodeahead.h"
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
    // A picture decoded ahead for this name is taken when the opened file is
    // provably the one decoded; otherwise the file is loaded as it is now.
    void load(const QByteArray &name);
    // Drops what was decoded ahead, too.
    void clear();
    const Picture &picture() const { return m_picture; }

    // Decodes the named file for a later load() on another thread, with its
    // copy drawn for the view's present size and flags.
    void decodeAhead(const QByteArray &name);
    void dropAhead() { m_ahead.drop(); }
    const DecodeAhead &ahead() const { return m_ahead; }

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
    static QRect targetRect(QSize picture, QSize box, bool stretch, bool proportional);
    QRect targetRect() const;
    const QImage &shown();

    Picture m_picture;
    // The visible part of the picture exactly as drawn into the target, so
    // that a repaint is a plain copy even for a huge picture.
    QImage m_shown;
    QRect m_shownTarget;
    bool m_proportional = false;
    bool m_stretch = false;
    // Last: its worker stops before the rest goes.
    DecodeAhead m_ahead;
};
