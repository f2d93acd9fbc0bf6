// SPDX-License-Identifier: MIT
#include "browser/unit1.h"

#include "toolkit/application.h"
#include "files/currentdir.h"
#include "files/dirsearch.h"
#include "base/exception.h"
#include "toolkit/folderchooser.h"
#include "loading/pendingwork.h"
#include "toolkit/timer.h"

#include <QCloseEvent>
#include <QFile>

TForm1 *Form1 = nullptr;
QStringList PictureNames;

namespace {

// What a search for text lists.
QString searchMask(const QString &text)
{
    return u'*' + text + QStringLiteral("*.jpg");
}

// How a picture found is shown.
Placement shownPlacement()
{
    return {QSize(800, 600), true, true};
}

} // namespace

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
    Pending = new PendingWork(this);

    // Events from the loop start a handler. What waits for a medium goes on
    // behind the window: a newer action takes its place, a tick and the
    // repeats of a held key wait for it.
    const auto handler = [this](void (TForm1::*method)()) {
        return [this, method] { Application::runHandler([this, method] { (this->*method)(); }); };
    };
    const auto replacing = [this](Task<> (TForm1::*method)()) {
        return [this, method] { Pending->replace((this->*method)()); };
    };
    const auto waiting = [this](Task<> (TForm1::*method)()) {
        return [this, method] { Pending->whenDone([this, method] { return (this->*method)(); }); };
    };
    // Play on a running show only shows its controls: the step it may be
    // loading goes on.
    connect(Image2, &ImageButton::clicked, this, [this, handler, replacing] {
        if (Timer1->enabled())
            handler(&TForm1::ShowSlideshowControls)();
        else
            replacing(&TForm1::Image2Click)();
    });
    connect(Image3, &ImageButton::clicked, this, handler(&TForm1::Image3Click));
    connect(Image4, &ImageButton::clicked, this, handler(&TForm1::Image4Click));
    connect(Image5, &ImageButton::clicked, this, handler(&TForm1::Image5Click));
    connect(Image6, &ImageButton::clicked, this, replacing(&TForm1::Image6Click));
    connect(ListBox1, &ListBox::userClick, this, replacing(&TForm1::ListBox1Click));
    connect(ListBox1, &ListBox::heldMove, this, waiting(&TForm1::ListBox1Click));
    connect(TrackBar1, &TrackBar::mouseUp, this, replacing(&TForm1::TrackBar1MouseUp));
    // A tick while a picture loads does not step past it: that picture, once
    // shown, stays a full interval.
    connect(Timer1, &Timer::timeout, this, [this, replacing] {
        m_tickWaits = Pending->isPending();
        if (!m_tickWaits)
            replacing(&TForm1::Wendora)();
    });
    connect(Pending, &PendingWork::idle, this, [this] {
        if (std::exchange(m_tickWaits, false))
            Timer1->restart();
    });
    // The step runs as part of the handler that started the timer, which
    // counts from then.
    Timer1->setStartHandler([this] {
        m_tickWaits = false;
        m_startStep = Wendora();
    });

    // An error in the creation event is reported, and creation goes on.
    Application::runHandler([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::PrepareSearch()
{
    DecodeAhead::prepare(currentFolder(), searchMask(QString()), shownPlacement());
}

void TForm1::FormCreate()
{
    CurrentDirectory::adopt(Image1->takePrepared());
    ShowSearchFolder(CurrentDirectory::path());
}

// Names the folder a search looks in.
void TForm1::ShowSearchFolder(const QString &folder)
{
    m_searchFolder = folder;
    Label5->setCaption(QStringLiteral("Suchen in: ") + folder);
}

bool TForm1::isIdle() const
{
    return Pending->isIdle() && !FolderChooser::isOpen();
}

// Choose folder
void TForm1::Image4Click()
{
    FolderChooser::choose(this, QStringLiteral("Wähle ein Verzeichnis"), [this](const QString &folder) {
        if (!folder.isEmpty())
            Pending->replace(OpenFolder(folder));
    });
}

Task<> TForm1::OpenFolder(QString folder)
{
    // Scanning on regardless would list the old folder under the new name.
    co_await CurrentDirectory::enter(folder);
    const int found = co_await ScanPictures(QStringLiteral("*.jpg"));
    if (found > 0) {
        co_await ShowPicturesFound(folder);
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
Task<> TForm1::Image6Click()
{
    // The process would stay in a removed folder, empty for good, even when
    // a folder was made again under its path: the search goes there.
    co_await CurrentDirectory::enterIfRemoved(m_searchFolder);
    const QString text = Edit1->text();
    const int found = co_await ScanPictures(searchMask(text));
    if (found > 0)
        co_await ShowPicturesFound();
    else
        ShowNoPictures();
}

// Show the entry the user picked
Task<> TForm1::ListBox1Click()
{
    if (ListBox1->count() == 0)
        co_return;
    co_await LoadCurrentPicture();
}

// Play
Task<> TForm1::Image2Click()
{
    // The controls first: a running show keeps them even when its first step fails.
    ShowSlideshowControls();
    co_await EnableTimer();
}

void TForm1::ShowSlideshowControls()
{
    TrackBar1->show();
    Label1->show();
    Label4->show();
    Label4->setCaption(QString::number(TrackBar1->value()));
}

// Stop
void TForm1::Image3Click()
{
    Timer1->setEnabled(false);
    m_tickWaits = false;
}

// Apply the interval
Task<> TForm1::TrackBar1MouseUp()
{
    Timer1->setEnabled(false);
    Timer1->setInterval(TrackBar1->value() * 1000);
    co_await EnableTimer();
    Label4->setCaption(QString::number(TrackBar1->value()));
}

// Enables the timer; where that starts it, the step it runs at once.
Task<> TForm1::EnableTimer()
{
    Timer1->setEnabled(true);
    Task<> step = std::exchange(m_startStep, {});
    if (step.isValid())
        co_await step;
}

// One slideshow step
Task<> TForm1::Wendora()
{
    const int index = ListBox1->itemIndex();
    if (index < ListBox1->count() - 1) {
        ListBox1->setItemIndex(index + 1);
        co_await ShowCurrentPicture();
    }
}

Task<int> TForm1::ScanPictures(QString mask)
{
    Listing found = co_await listEntries(mask);
    // What was decoded ahead belongs to the old list, maybe to another
    // folder; a decode of the new list's first file in the same folder is
    // its first load's.
    Image1->dropAheadBut(found.names.value(0), found.folder);
    m_lastLoaded = -1;
    m_direction = 1;
    ListBox1->clear();
    m_fileNames = std::move(found.names);
    m_folder = std::move(found.folder);
    if (m_fileNames.isEmpty())
        co_return 0;

    QStringList texts;
    texts.reserve(m_fileNames.size());
    for (const QByteArray &name : std::as_const(m_fileNames))
        texts.append(QFile::decodeName(name));
    PictureNames = texts;
    ListBox1->setItems(texts);
    co_return int(m_fileNames.size());
}

Task<> TForm1::ShowPicturesFound(QString folder)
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
    co_await ShowCurrentPicture();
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

Task<> TForm1::ShowCurrentPicture()
{
    const Placement shown = shownPlacement();
    Image1->resize(shown.box);
    Image1->setProportional(shown.proportional);
    Image1->setStretch(shown.stretch);
    co_await LoadCurrentPicture();
}

Task<> TForm1::LoadCurrentPicture()
{
    const int index = ListBox1->itemIndex();
    const QByteArray name = PictureFileName(index);
    if (m_lastLoaded >= 0 && index != m_lastLoaded)
        m_direction = index > m_lastLoaded ? 1 : -1;
    m_lastLoaded = index;
    try {
        co_await Image1->load(name, m_folder, Neighbours(index));
    } catch (...) {
        Image1->decodeAhead(Neighbours(index), m_folder);
        throw;
    }
    Image1->decodeAhead(Neighbours(index), m_folder);
}

// The file of a list entry; fails with "Out of bounds." outside the list.
QByteArray TForm1::PictureFileName(int index) const
{
    ListBox1->checkIndex(index);
    return m_fileNames.at(index);
}

// What is decoded while the user looks at the picture just loaded (or at
// its error): the entry a further move in the same direction would show,
// then the one a step back would.
QList<QByteArray> TForm1::Neighbours(int index) const
{
    QList<QByteArray> names;
    for (const int next : {index + m_direction, index - m_direction}) {
        if (next >= 0 && next < ListBox1->count())
            names.append(PictureFileName(next));
    }
    return names;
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
