// SPDX-License-Identifier: MIT
#pragma once

#include <QFileDialog>
#include <QString>
#include <functional>

class QWidget;

// The toolkit's own modal folder chooser; returns the chosen folder's path, or
// an empty string when the user cancels.
namespace FolderChooser {

QString choose(QWidget *parent, const QString &title);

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
