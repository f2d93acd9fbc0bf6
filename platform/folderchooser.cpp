#include "platform/folderchooser.h"

namespace FolderChooser {

namespace {
Chooser &chooser()
{
    static Chooser c;
    return c;
}
} // namespace

QString choose(QWidget *parent, const QString &title)
{
    if (chooser())
        return chooser()(parent, title);
    return QFileDialog::getExistingDirectory(parent, title, QString(), options);
}

void setChooser(Chooser c)
{
    chooser() = std::move(c);
}

} // namespace FolderChooser
