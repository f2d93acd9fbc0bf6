// SPDX-License-Identifier: MIT
#include "toolkit/controls.h"

#include "toolkit/application.h"
#include "base/exception.h"

#include <QAccessibleWidget>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>

Label::Label(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void Label::setCaption(const QString &caption)
{
    // A control character would break the line (a folder name may hold a
    // newline): each is shown as its symbol from the Control Pictures block.
    QString shown = caption;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            c = QChar(0x2421);
    }
    setText(shown);
    resize(sizeHint());
}

namespace {

// Screen readers see a picture-button as a button they can press, not as a
// picture.
class ImageButtonAccessible : public QAccessibleWidget
{
public:
    explicit ImageButtonAccessible(ImageButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString &action) override
    {
        if (action == pressAction())
            emit static_cast<ImageButton *>(widget())->clicked();
    }
};

QAccessibleInterface *accessibleInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("ImageButton"))
        if (auto *button = qobject_cast<ImageButton *>(object))
            return new ImageButtonAccessible(button);
    return nullptr;
}

} // namespace

ImageButton::ImageButton(QWidget *parent) : QLabel(parent)
{
    // Before a screen reader can ask for the first button.
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleInterface);
        return true;
    }();
    Q_UNUSED(accessible);
    setCursor(Qt::PointingHandCursor);
}

void ImageButton::setPicture(const QString &file)
{
    m_picture = file;
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    setPixmap(QPixmap::fromImage(reader.read()));
}

void ImageButton::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
}

void ImageButton::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit clicked();
}

namespace {

// The slider's channel is the whole control, as on a track bar: a left click
// anywhere beside the thumb pages towards it, also off the thin groove the
// style draws; and no button makes the thumb jump to the pointer.
class TrackBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::NoButton;
        if (hint == SH_Slider_PageSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &pos,
                                     const QWidget *widget) const override
    {
        const SubControl hit = QProxyStyle::hitTestComplexControl(control, option, pos, widget);
        if (control == CC_Slider && hit == SC_None && option->rect.contains(pos))
            return SC_SliderGroove;
        return hit;
    }
};

} // namespace

TrackBar::TrackBar(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    auto *style = new TrackBarStyle(QApplication::style()->name());
    style->setParent(this);
    setStyle(style);
}

void TrackBar::setSelectionStart(int value)
{
    m_selectionStart = value;
    update();
}

void TrackBar::setSelectionEnd(int value)
{
    m_selectionEnd = value;
    update();
}

// The style draws the channel and the ticks, then the range over the channel,
// then the thumb. The range is drawn here: whether a style highlights part of
// the channel, and which part, differs between styles and Qt versions.
void TrackBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove;
    if (tickPosition() != NoTicks)
        option.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);

    if (m_selectionEnd > m_selectionStart) {
        const QRect channel = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        // A value's place is the middle of the thumb standing at it; a value
        // beyond an end of the scale is clipped to that end of the channel.
        const auto place = [&](int value) {
            if (value < minimum())
                return option.upsideDown ? channel.right() + 1 : channel.left();
            if (value > maximum())
                return option.upsideDown ? channel.left() : channel.right() + 1;
            QStyleOptionSlider at = option;
            at.sliderPosition = value;
            return style()->subControlRect(QStyle::CC_Slider, &at, QStyle::SC_SliderHandle, this).center().x();
        };
        const int a = place(m_selectionStart), b = place(m_selectionEnd);
        // The channel's shape filled in the highlight colour, lighter towards
        // its lower edge, with a darker outline; cut off at the range's ends.
        const QColor highlight = palette().color(QPalette::Highlight);
        QLinearGradient fill(0, channel.top(), 0, channel.bottom());
        fill.setColorAt(0, highlight);
        fill.setColorAt(1, highlight.lighter(130));
        painter.save();
        painter.setClipRect(QRect(QPoint(std::min(a, b), channel.top()), QPoint(std::max(a, b), channel.bottom())));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(highlight.darker(140));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(channel).adjusted(1.5, 1.5, -1.5, -1.5), 1, 1);
        painter.restore();
    }

    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

bool TrackBar::event(QEvent *event)
{
    if (event->type() == Application::cancelModeEvent()) {
        // The drag or the paging ends where it stands; no release handler runs.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), QPointF(), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QSlider::mouseReleaseEvent(&release);
        return true;
    }
    return QSlider::event(event);
}

void TrackBar::mousePressEvent(QMouseEvent *event)
{
    QSlider::mousePressEvent(event);
    // Keep the press even for buttons the slider ignores, so that their
    // release comes here too.
    event->accept();
}

void TrackBar::mouseReleaseEvent(QMouseEvent *event)
{
    QSlider::mouseReleaseEvent(event);
    emit mouseUp();
}

ListBox::ListBox(QWidget *parent) : QListView(parent)
{
    // Rows of one height: the first layout of a long list stays cheap.
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    setModel(&m_model);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (m_userActing)
            m_selectionChanged = true;
    });
}

void ListBox::setItemIndex(int index)
{
    if (index >= count())
        throw Exception(QStringLiteral("List index (%1) out of bounds").arg(index));
    setCurrentIndex(m_model.index(index));
}

void ListBox::checkIndex(int index) const
{
    if (index < 0 || index >= count())
        throw Exception(QStringLiteral("Out of bounds."));
}

QString ListBox::itemText(int index) const
{
    checkIndex(index);
    return m_model.index(index).data().toString();
}

bool ListBox::movesSelection(const std::function<void()> &action)
{
    m_userActing = true;
    m_selectionChanged = false;
    action();
    m_userActing = false;
    return m_selectionChanged;
}

bool ListBox::userAction(const std::function<void()> &action)
{
    const bool moved = movesSelection(action);
    if (moved)
        emit userClick();
    return moved;
}

void ListBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_clickReported = false;
    // A press below the last entry keeps the selection, as list boxes do.
    if (!indexAt(event->position().toPoint()).isValid()) {
        setFocus(Qt::MouseFocusReason);
        return;
    }
    m_clickReported = userAction([&] { QListView::mousePressEvent(event); });
}

void ListBox::mouseMoveEvent(QMouseEvent *event)
{
    if (userAction([&] { QListView::mouseMoveEvent(event); }))
        m_clickReported = true;
}

void ListBox::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QListView::mouseReleaseEvent(event);
    // One click runs the handler once, also when it moved the selection.
    if (!m_clickReported)
        emit userClick();
    m_clickReported = false;
}

void ListBox::keyPressEvent(QKeyEvent *event)
{
    if (!event->isAutoRepeat()) {
        if (!userAction([&] { QListView::keyPressEvent(event); }))
            reportHeldMove();
        m_heldMovePending = false;
        return;
    }
    // A held key repeats faster than a big picture loads. Reporting each
    // repeat would queue a load per repeat; the report is posted instead,
    // behind the repeats that came in meanwhile, and runs once for them all.
    if (movesSelection([&] { QListView::keyPressEvent(event); }) && !m_heldMovePending) {
        m_heldMovePending = true;
        QMetaObject::invokeMethod(this, &ListBox::reportHeldMove, Qt::QueuedConnection);
    }
}

void ListBox::keyReleaseEvent(QKeyEvent *event)
{
    QListView::keyReleaseEvent(event);
    if (!event->isAutoRepeat())
        reportHeldMove();
}

void ListBox::reportHeldMove()
{
    if (!m_heldMovePending)
        return;
    m_heldMovePending = false;
    emit heldMove();
}

QModelIndex ListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveLeft)
        action = MoveUp;
    else if (action == MoveRight)
        action = MoveDown;
    return QListView::moveCursor(action, modifiers);
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    // Qt's single selection lets Ctrl take the selection away.
    const QItemSelectionModel::SelectionFlags command = QListView::selectionCommand(index, event);
    return command.testFlag(QItemSelectionModel::Deselect) ? QItemSelectionModel::NoUpdate : command;
}
