// SPDX-License-Identifier: MIT
// The picture view: the copy of one picture drawn for its box, and the pictures of the next steps decoded ahead.
#pragma once

#include "loading/decodeahead.h"
#include "files/directoryhandle.h"
#include "jpeg/picture.h"
#include "base/task.h"

#include <QWidget>

class ImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);
    ~ImageView() override;

    bool proportional() const { return m_proportional; }
    void setProportional(bool on);
    bool stretch() const { return m_stretch; }
    void setStretch(bool on);
    // The box and the flags that the picture is drawn for.
    Placement placement() const { return {size(), m_stretch, m_proportional}; }

    // Loads the named file of folder on a worker and shows it; fails with
    // the report's message, and the picture and the view then stay as they
    // were. A picture decoded ahead for this name is taken where it can be
    // (see DecodeAhead::Handover). Decodes ahead of `keep` go on meanwhile.
    Task<void> load(QByteArray name, Folder folder, QList<QByteArray> keep = {});
    // Drops what was decoded ahead, too.
    void clear();
    const Picture &picture() const { return m_picture; }

    // Decodes the named files of folder, one after the other, for later
    // loads on another thread, drawn for the view's present box and flags.
    void decodeAhead(const QList<QByteArray> &names, const Folder &folder);
    void dropAhead() { m_ahead.drop(); }
    // All but the decode of name in folder, which a new list starts with.
    void dropAheadBut(const QByteArray &name, const Folder &folder) { m_ahead.dropAllBut(name, folder); }
    // The decode DecodeAhead::prepare() started, for the first load; its folder, or none.
    Folder takePrepared() { return m_ahead.takePrepared(); }
    const DecodeAhead &ahead() const { return m_ahead; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Picture m_picture;
    bool m_proportional = false;
    bool m_stretch = false;
    DecodeAhead m_ahead;
};
