#pragma once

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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_proportional = false;
    bool m_stretch = false;
};
