// SPDX-License-Identifier: MIT
#pragma once

#include "browser/unit1.h"
#include "jpegfixtures.h"
#include "toolkit/errorreport.h"
#include "toolkit/folderchooser.h"
#include "toolkit/timer.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// A folder of one-colour pictures, each with its own size, so that what the
// view holds tells which file was loaded.
struct PictureFolder
{
    QTemporaryDir dir;

    QString path() const { return dir.path(); }
    QByteArray bytesPath(const QByteArray &name) const { return QFile::encodeName(dir.path()) + '/' + name; }

    void add(const QByteArray &name, QSize size, QColor colour = Qt::red)
    {
        QImage image(size, QImage::Format_RGB888);
        image.fill(colour);
        JpegFixtures::writeFile(bytesPath(name), JpegFixtures::encode(image));
    }
    void addRaw(const QByteArray &name, const QByteArray &bytes) { JpegFixtures::writeFile(bytesPath(name), bytes); }
};

// Reports and folder choices answered by the test, recorded.
struct WindowScript
{
    QStringList reports;
    QString folder;

    WindowScript()
    {
        ErrorReport::setPresenter([this](QWidget *, const QString &, const QString &text) {
            reports << text.section(u'\n', 0, 0);
            return ErrorReport::Answer::Ok;
        });
        FolderChooser::setChooser([this](QWidget *, const QString &) { return folder; });
    }
    ~WindowScript()
    {
        ErrorReport::setPresenter({});
        FolderChooser::setChooser({});
    }
};

// Until what the window's last action started has been shown (or reported):
// on a local disk, at once.
inline bool waitIdle(int deadlineMs = 60000)
{
    return QTest::qWaitFor([] { return !Form1 || Form1->isIdle(); }, deadlineMs);
}

// A click as the run loop delivers it: the control's signal, into the
// handler wrapper, so that an error takes the program's own path; then
// until its work is done.
inline void click(ImageButton *button)
{
    emit button->clicked();
    waitIdle();
}

// The folder command with the chooser answering folder.
inline void chooseFolder(WindowScript &script, const QString &folder)
{
    script.folder = folder;
    click(Form1->Image4);
}

inline QStringList listed(const TForm1 &form)
{
    QStringList names;
    for (int i = 0; i < form.ListBox1->count(); ++i)
        names << form.ListBox1->itemText(i);
    return names;
}

// One tick of the slideshow timer, delivered by the run loop like a real one.
inline void tick(Timer *timer)
{
    QMetaObject::invokeMethod(timer, &Timer::tick, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    waitIdle();
}
