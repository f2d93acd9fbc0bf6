// SPDX-License-Identifier: MIT
#include "browser/unit1.h"

#include "platform/application.h"
#include "platform/currentdir.h"
#include "platform/dirsearch.h"
#include "platform/exception.h"
#include "platform/folderchooser.h"
#include "platform/timer.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>

TForm1 *Form1 = nullptr;
QStringList PictureNames;

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    Form1 = this;
    setupUi(this);
    m_editBottomDistance = height() - Edit1->y();
    // The window opens where it was designed; the layout file cannot say where.
    move(49, 12);

    // Fonts in pixels, as designed; the layout file only knows point sizes.
    QFont messageFont(QStringLiteral("Arial Rounded MT Bold"));
    messageFont.setPixelSize(27);
    Label2->setFont(messageFont);
    QFont editFont(QStringLiteral("Arial Nova Light"));
    editFont.setPixelSize(18);
    Edit1->setFont(editFont);

    Timer1 = new Timer(this);
    Timer1->setInterval(2000);

    // Events from the loop start a handler; the timer's start event runs
    // inside the handler that started it, so its error ends that one too.
    const auto handler = [this](void (TForm1::*method)()) {
        return [this, method] { Application::runHandler([this, method] { (this->*method)(); }); };
    };
    connect(Image2, &ImageButton::clicked, this, handler(&TForm1::Image2Click));
    connect(Image3, &ImageButton::clicked, this, handler(&TForm1::Image3Click));
    connect(Image4, &ImageButton::clicked, this, handler(&TForm1::Image4Click));
    connect(Image5, &ImageButton::clicked, this, handler(&TForm1::Image5Click));
    connect(Image6, &ImageButton::clicked, this, handler(&TForm1::Image6Click));
    connect(ListBox1, &ListBox::userClick, this, handler(&TForm1::ListBox1Click));
    connect(TrackBar1, &TrackBar::mouseUp, this, handler(&TForm1::TrackBar1MouseUp));
    connect(Timer1, &Timer::timeout, this, handler(&TForm1::Wendora));
    Timer1->setStartHandler([this] { Wendora(); });

    // An error in the creation event is reported, and creation goes on.
    Application::runHandler([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    ShowSearchFolder(CurrentDirectory::path());
}

// Names the folder a search looks in.
void TForm1::ShowSearchFolder(const QString &folder)
{
    m_searchFolder = folder;
    Label5->setCaption(QStringLiteral("Suchen in: ") + folder);
}

void TForm1::EnterFolder(const QString &folder)
{
    if (!QDir::setCurrent(folder))
        throw Exception(QStringLiteral("Unable to change to folder \"") + folder + u'"');
}

// Choose folder
void TForm1::Image4Click()
{
    const QString folder = FolderChooser::choose(this, QStringLiteral("Wähle ein Verzeichnis"));
    if (folder.isEmpty())
        return;
    // Scanning on regardless would list the old folder under the new name.
    EnterFolder(folder);
    if (ScanPictures(QStringLiteral("*.jpg")) > 0) {
        ShowPicturesFound(folder);
    } else {
        // A later search looks here, so the labels say so; the folder path
        // shows again when that search finds pictures.
        Label3->setCaption(folder);
        ShowSearchFolder(folder);
        ShowNoPictures();
    }
}

// Exit
void TForm1::Image5Click()
{
    Application::instance()->terminate();
}

// Search
void TForm1::Image6Click()
{
    // The process would stay in a removed folder, empty for good, even when
    // a folder was made again under its path: the search goes there.
    if (CurrentDirectory::isRemoved())
        EnterFolder(m_searchFolder);
    const QString text = Edit1->text();
    if (ScanPictures(u'*' + text + QStringLiteral("*.jpg")) > 0)
        ShowPicturesFound();
    else
        ShowNoPictures();
}

// Show the entry the user picked
void TForm1::ListBox1Click()
{
    if (ListBox1->count() == 0)
        return;
    LoadCurrentPicture();
}

// Play
void TForm1::Image2Click()
{
    // The controls first: a running show keeps them even when its first step fails.
    TrackBar1->show();
    Label1->show();
    Label4->show();
    Label4->setCaption(QString::number(TrackBar1->value()));
    Timer1->setEnabled(true);
}

// Stop
void TForm1::Image3Click()
{
    Timer1->setEnabled(false);
}

// Apply the interval
void TForm1::TrackBar1MouseUp()
{
    Timer1->setEnabled(false);
    Timer1->setInterval(TrackBar1->value() * 1000);
    Timer1->setEnabled(true);
    Label4->setCaption(QString::number(TrackBar1->value()));
}

// One slideshow step
void TForm1::Wendora()
{
    const int index = ListBox1->itemIndex();
    if (index < ListBox1->count() - 1) {
        ListBox1->setItemIndex(index + 1);
        ShowCurrentPicture();
    }
}

int TForm1::ScanPictures(const QString &mask)
{
    // What was decoded ahead belongs to the old list, maybe to another folder.
    Image1->dropAhead();
    m_lastLoaded = -1;
    m_direction = 1;
    ListBox1->clear();
    m_fileNames = findEntries(mask);
    if (m_fileNames.isEmpty())
        return 0;

    QStringList texts;
    texts.reserve(m_fileNames.size());
    for (const QByteArray &name : std::as_const(m_fileNames))
        texts.append(QFile::decodeName(name));
    PictureNames = texts;
    ListBox1->setItems(texts);
    return int(m_fileNames.size());
}

void TForm1::ShowPicturesFound(const QString &folder)
{
    Label2->hide();
    if (!folder.isEmpty()) {
        Label3->setCaption(folder);
        ShowSearchFolder(folder);
    }
    // The folder path may have been hidden by a scan without pictures.
    Label3->show();
    ListBox1->setItemIndex(0);
    // A listed folder can be played even when its first picture fails to load.
    Image2->show();
    Image3->show();
    Label4->show();
    ShowCurrentPicture();
}

void TForm1::ShowNoPictures()
{
    Label2->setCaption(QStringLiteral("Keine Bilder im gewählten Verzeichnis!"));
    Label2->show();
    Image2->hide();
    Image3->hide();
    Label4->hide();
    Label1->hide();
    Label3->hide();
    TrackBar1->hide();
    ClearCurrentPicture();
}

void TForm1::ShowCurrentPicture()
{
    Image1->resize(800, 600);
    Image1->setProportional(true);
    Image1->setStretch(true);
    LoadCurrentPicture();
}

void TForm1::LoadCurrentPicture()
{
    const int index = ListBox1->itemIndex();
    const QByteArray name = PictureFileName(index);
    if (m_lastLoaded >= 0 && index != m_lastLoaded)
        m_direction = index > m_lastLoaded ? 1 : -1;
    m_lastLoaded = index;
    try {
        Image1->load(name);
    } catch (...) {
        DecodeNextAhead(index);
        throw;
    }
    DecodeNextAhead(index);
}

// The file of a list entry; fails with "Out of bounds." outside the list.
QByteArray TForm1::PictureFileName(int index) const
{
    ListBox1->checkIndex(index);
    return m_fileNames.at(index);
}

// While the user looks at the picture just loaded (or at its error), the
// entry a further move in the same direction would show is decoded.
void TForm1::DecodeNextAhead(int index)
{
    const int next = index + m_direction;
    if (next >= 0 && next < ListBox1->count())
        Image1->decodeAhead(PictureFileName(next));
}

void TForm1::ClearCurrentPicture()
{
    Image1->clear();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The window stays on screen until the run loop has finished its pass.
    event->ignore();
    Application::instance()->terminate();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Edit1->move(Edit1->x(), height() - m_editBottomDistance);
}
