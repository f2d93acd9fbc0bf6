// SPDX-License-Identifier: MIT
// The picture view: the copy of one picture drawn for its box, and the picture of the next step decoded ahead.
#pragma once

#include "platform/decodeahead.h"
#include "platform/directoryhandle.h"
#include "platform/picture.h"

#include <QWidget>

class ImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);

    bool proportional() const { return m_proportional; }
    void setProportional(bool on);
    bool stretch() const { return m_stretch; }
    void setStretch(bool on);
    // The box and the flags that the picture is drawn for.
    Placement placement() const { return {size(), m_stretch, m_proportional}; }

    // Throws Exception on failure; the picture and the view then stay as they were.
    // A picture decoded ahead for this name is taken when the opened file
    // provably holds what was decoded; otherwise the file is loaded as it is now.
    void load(const QByteArray &name);
    // Drops what was decoded ahead, too.
    void clear();
    const Picture &picture() const { return m_picture; }

    // Decodes the named file for a later load() on another thread, drawn for
    // the view's present box and flags.
    void decodeAhead(const QByteArray &name);
    void dropAhead() { m_ahead.drop(); }
    const DecodeAhead &ahead() const { return m_ahead; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void redraw();

    Picture m_picture;
    // Where the picture came from: a new box or new flags draw it anew from its file.
    QByteArray m_name;
    DirectoryHandle m_directory;
    bool m_proportional = false;
    bool m_stretch = false;
    DecodeAhead m_ahead;
};
