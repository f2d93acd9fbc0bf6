// SPDX-License-Identifier: MIT
#pragma once

#include <QFileDialog>
#include <QString>
#include <functional>

class QWidget;

// The toolkit's own modal folder chooser.
namespace FolderChooser {

// Opens the chooser and returns; chosen gets the chosen folder's path once the
// user has chosen, or an empty string when the user cancels. The chooser
// opens on the current folder, or where that does not answer within
// `startWaitMs`, on the nearest of its parents that does, then the home
// folder; it never waits for a folder, neither to open nor to close. A
// folder on a file system that has its bound of waiting workers is looked at
// once a worker there ends, if that is within the wait; one no thread can be
// had to look at is passed over; where no folder could be looked at, it
// opens on the home folder unlooked at.
void choose(QWidget *parent, const QString &title, std::function<void(const QString &)> chosen);

constexpr int startWaitMs = 300;

// Whether a chooser is opening or open.
bool isOpen();

// Folders only, read-only: in Qt's own dialog Delete, F2, the new-folder
// button, its context menu and drag and drop would otherwise delete, rename,
// make and move folders, pictures and all. Always Qt's own: a desktop's
// dialog (GTK's, the portal's) honours no read-only option and writes
// bookmarks, recent files and caches into the home folder.
constexpr QFileDialog::Options options =
    QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog;

// Tests answer in place of the dialog; an empty function restores it.
using Chooser = std::function<QString(QWidget *parent, const QString &title)>;
void setChooser(Chooser chooser);

} // namespace FolderChooser
