// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QSlider>
#include <functional>

// A label that shows its caption as plain text on one line and takes the
// width of its caption, keeping its top-left corner. Control characters
// appear as visible symbols (U+240A for a newline).
class Label : public QLabel
{
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);
    QString caption() const { return text(); }
    void setCaption(const QString &caption);
};

// A picture that reacts to a click like a button, and that screen readers
// see as a button they can press.
class ImageButton : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)
public:
    explicit ImageButton(QWidget *parent = nullptr);

    // The PNG file it shows, one of the program's resources: read as PNG
    // alone, since a file whose format is only named is first offered to
    // every image plugin, each loaded for that.
    QString picture() const { return m_picture; }
    void setPicture(const QString &file);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
    QString m_picture;
};

// A slider that reports the release of any mouse button over it. A left
// click beside the thumb pages towards the click; no button makes the thumb
// jump to the pointer. It can show a selection range on its channel.
class TrackBar : public QSlider
{
    Q_OBJECT
    Q_PROPERTY(int selectionStart READ selectionStart WRITE setSelectionStart)
    Q_PROPERTY(int selectionEnd READ selectionEnd WRITE setSelectionEnd)
public:
    explicit TrackBar(QWidget *parent = nullptr);

    // The range is shown while its end lies past its start.
    int selectionStart() const { return m_selectionStart; }
    void setSelectionStart(int value);
    int selectionEnd() const { return m_selectionEnd; }
    void setSelectionEnd(int value);

signals:
    void mouseUp();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
};

// A list of texts that tells clicks and the selection changes the user makes
// apart from the selection changes the program makes. It keeps its texts in
// one string list, so that tens of thousands of entries fill in at once.
// Like a list box, it answers the left mouse button only, keeps its one
// selected entry under Ctrl, and moves with Left and Right as with Up and Down.
// The repeats of a held key move the selection each, but are reported once
// for all that arrived while the program was busy, and at the latest when
// the key is let go.
class ListBox : public QListView
{
    Q_OBJECT
public:
    explicit ListBox(QWidget *parent = nullptr);

    int count() const { return m_model.rowCount(); }
    void clear() { setItems({}); }
    // Replaces every entry; nothing is selected afterwards.
    void setItems(const QStringList &texts) { m_model.setStringList(texts); }

    int itemIndex() const { return currentIndex().row(); }
    void setItemIndex(int index);
    // Fails with "Out of bounds." unless an entry is at index.
    void checkIndex(int index) const;
    // The text of the entry at index, checked so.
    QString itemText(int index) const;
    QRect itemRect(int index) const { return visualRect(m_model.index(index)); }

signals:
    // A click in the list, or a change of the selection by mouse or keyboard.
    void userClick();
    // The moves of a held key, reported once for all that arrived since the
    // last report, and at the latest when the key is let go.
    void heldMove();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    // Runs a base-class handler; returns whether it moved the selection.
    bool movesSelection(const std::function<void()> &action);
    // The same, and reports that move as a user change.
    bool userAction(const std::function<void()> &action);
    // Reports the move that repeats of a held key left unreported, if any.
    void reportHeldMove();

    QStringListModel m_model;
    bool m_userActing = false;
    bool m_selectionChanged = false;
    bool m_clickReported = false;
    bool m_heldMovePending = false;
};
