// SPDX-License-Identifier: MIT
#pragma once

#include "ui_unit1.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QWidget>

class Timer;

// The picture browser window.
class TForm1 : public QWidget, public Ui::TForm1
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    Timer *Timer1;

    void FormCreate();
    void Image2Click();
    void Image3Click();
    void Image4Click();
    void Image5Click();
    void Image6Click();
    void ListBox1Click();
    void TrackBar1MouseUp();
    void Wendora();

    int ScanPictures(const QString &mask);
    void ShowPicturesFound(const QString &folder = QString());
    void ShowNoPictures();

    void ShowCurrentPicture();
    void LoadCurrentPicture();
    void ClearCurrentPicture();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void ShowSearchFolder(const QString &folder);
    // Makes the folder the current directory, or fails with the report's message.
    void EnterFolder(const QString &folder);
    QByteArray PictureFileName(int index) const;
    void DecodeNextAhead(int index);

    // The names of ListBox1's entries as the directory gave them, row by row:
    // a name that is not UTF-8 does not come back from its text.
    QList<QByteArray> m_fileNames;
    int m_editBottomDistance = 0; // the search field keeps it to the bottom edge
    QString m_searchFolder; // as Label5 names it
    // The entry loaded last and the way the user moved to it: down or up.
    int m_lastLoaded = -1;
    int m_direction = 1;
};

extern TForm1 *Form1;

// The names found by the last scan that found any.
extern QStringList PictureNames;
