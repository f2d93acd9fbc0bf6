#include "browser/unit1.h"

#include "platform/application.h"
#include "platform/exception.h"
#include "platform/timer.h"

#include <QCloseEvent>
#include <QDir>

TForm1 *Form1 = nullptr;
QStringList PictureNames;

namespace {
constexpr int EditBottomDistance = 769 - 720;
}

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    Form1 = this;
    setupUi(this);
    move(49, 12);

    QFont messageFont(QStringLiteral("Arial Rounded MT Bold"));
    messageFont.setPixelSize(27);
    Label2->setFont(messageFont);
    QFont editFont(QStringLiteral("Arial Nova Light"));
    editFont.setPixelSize(18);
    Edit1->setFont(editFont);

    Timer1 = new Timer(this);
    Timer1->setInterval(2000);

    connect(Image2, &ImageButton::clicked, this, &TForm1::Image2Click);
    connect(Image3, &ImageButton::clicked, this, &TForm1::Image3Click);
    connect(Image4, &ImageButton::clicked, this, &TForm1::Image4Click);
    connect(Image5, &ImageButton::clicked, this, &TForm1::Image5Click);
    connect(Image6, &ImageButton::clicked, this, &TForm1::Image6Click);
    connect(ListBox1, &ListBox::userClick, this, &TForm1::ListBox1Click);
    connect(TrackBar1, &TrackBar::mouseUp, this, &TForm1::TrackBar1MouseUp);
    connect(Timer1, &Timer::timeout, this, &TForm1::Wendora);
    connect(Timer1, &Timer::started, this, &TForm1::Wendora);

    // An error in the creation event is reported, and creation goes on.
    try {
        FormCreate();
    } catch (const Exception &e) {
        Application::instance()->handleException(e.message());
    }
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    Label5->setCaption(QStringLiteral("Suchen in: ") + QDir::currentPath());
}

void TForm1::Image2Click() {}

void TForm1::Image3Click() {}

void TForm1::Image4Click() {}

void TForm1::Image5Click()
{
    Application::instance()->terminate();
}

void TForm1::Image6Click() {}

void TForm1::ListBox1Click() {}

void TForm1::TrackBar1MouseUp() {}

void TForm1::Wendora() {}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The window stays on screen until the run loop has finished its pass.
    event->ignore();
    Application::instance()->terminate();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Edit1->move(Edit1->x(), height() - EditBottomDistance);
}
