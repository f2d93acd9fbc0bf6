#pragma once

#include <QString>
#include <functional>

class QWidget;

// The platform's modal folder chooser; returns the chosen folder's path, or
// an empty string when the user cancels.
namespace FolderChooser {

QString choose(QWidget *parent, const QString &title);

// Tests answer in place of the dialog; an empty function restores it.
using Chooser = std::function<QString(QWidget *parent, const QString &title)>;
void setChooser(Chooser chooser);

} // namespace FolderChooser
