// SPDX-License-Identifier: MIT
#pragma once

#include "ui_unit1.h"

#include "files/directoryhandle.h"
#include "base/task.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QWidget>

class PendingWork;
class Timer;

// The picture browser window.
class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    Timer *Timer1;
    // What waits for a medium; the window answers meanwhile.
    PendingWork *Pending;

    void FormCreate();
    // Before the window is made: the first search's picture, decoded while
    // the toolkit starts.
    static void PrepareSearch();
    Task<> Image2Click();
    void Image3Click();
    void Image4Click();
    void Image5Click();
    Task<> Image6Click();
    Task<> ListBox1Click();
    Task<> TrackBar1MouseUp();
    Task<> Wendora();

    Task<> OpenFolder(QString folder);
    Task<int> ScanPictures(QString mask);
    Task<> ShowPicturesFound(QString folder = QString());
    void ShowNoPictures();

    Task<> ShowCurrentPicture();
    Task<> LoadCurrentPicture();
    void ClearCurrentPicture();

    // Nothing pending: what the last action started has been shown.
    bool isIdle() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void ShowSearchFolder(const QString &folder);
    void ShowSlideshowControls();
    Task<> EnableTimer();
    QByteArray PictureFileName(int index) const;
    QList<QByteArray> Neighbours(int index) const;

    // The names of ListBox1's entries as the directory gave them, row by row:
    // a name that is not UTF-8 does not come back from its text.
    QList<QByteArray> m_fileNames;
    // The folder they were listed in.
    Folder m_folder;
    int m_editBottomDistance = 0; // the search field keeps it to the bottom edge
    QString m_searchFolder; // as Label5 names it
    // The entry loaded last and the way the user moved to it: down or up.
    int m_lastLoaded = -1;
    int m_direction = 1;
    // The step the timer's start made, for the handler that started it.
    Task<> m_startStep;
    // A tick came while a picture loaded: once nothing is pending, the
    // interval counts afresh.
    bool m_tickWaits = false;
};

extern TForm1 *Form1;

// The names found by the last scan that found any.
extern QStringList PictureNames;
