#pragma once

#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <functional>

// A label that shows its caption as plain text on one line and takes the
// width of its caption, keeping its top-left corner.
class Label : public QLabel
{
    Q_OBJECT
public:
    explicit Label(QWidget *parent = nullptr);
    QString caption() const { return text(); }
    void setCaption(const QString &caption);
};

// A picture that reacts to a click like a button.
class ImageButton : public QLabel
{
    Q_OBJECT
public:
    explicit ImageButton(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};

// A slider that reports the release of any mouse button over it.
class TrackBar : public QSlider
{
    Q_OBJECT
public:
    explicit TrackBar(QWidget *parent = nullptr);

signals:
    void mouseUp();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// A list that tells clicks and the selection changes the user makes apart
// from the selection changes the program makes.
class ListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit ListBox(QWidget *parent = nullptr);

    int itemIndex() const { return currentRow(); }
    void setItemIndex(int index);
    // The text of the entry at index; fails with "Out of bounds." outside the list.
    QString itemText(int index) const;

signals:
    // A click in the list, or a change of the selection by mouse or keyboard.
    void userClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Runs a base-class handler; returns whether it moved the selection, and
    // reports that move as a user change.
    bool userAction(const std::function<void()> &action);

    bool m_userActing = false;
    bool m_selectionChanged = false;
    bool m_clickReported = false;
};
