// SPDX-License-Identifier: MIT
#include "platform/folderchooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>

namespace FolderChooser {

namespace {

Chooser &chooser()
{
    static Chooser c;
    return c;
}

// Qt's own dialog, which chooses what its path field names. Left alone it
// chooses the first of the entries selected in its list: clearing the field
// selects the folder shown (an empty name names it), which is no row of the
// list; after a drag has selected a row, that selection is never taken back,
// so a folder typed later is chosen second and the shown one first.
class Dialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        keepWhatTheFieldNames();
        QFileDialog::accept();
    }

private:
    // Leaves selected only the highlighted row of the list, and that only
    // where the field is empty or names it; otherwise Qt reads the field.
    void keepWhatTheFieldNames()
    {
        auto *list = findChild<QAbstractItemView *>(QStringLiteral("listView"));
        auto *field = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!list || !list->selectionModel() || !field)
            return;
        QItemSelectionModel *selection = list->selectionModel();
        QModelIndex highlighted;
        for (const QModelIndex &index : selection->selectedIndexes()) {
            if (index.column() == 0 && index.parent() == list->rootIndex()
                && (!highlighted.isValid() || index == list->currentIndex()))
                highlighted = index;
        }
        const QString text = field->text();
        const bool named = highlighted.isValid() && (text.isEmpty() || text == highlighted.data().toString());
        selection->clearSelection();
        if (named)
            selection->select(highlighted, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

} // namespace

QString choose(QWidget *parent, const QString &title)
{
    if (chooser())
        return chooser()(parent, title);
    // DontUseNativeDialog comes too late for a platform theme such as GTK's:
    // the dialog's constructor already made the desktop's dialog, hidden,
    // whose end writes settings and folders into the home folder.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    Dialog dialog(parent, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(options);
    // What accept() chose, before anything can change the dialog's selection.
    QString chosen;
    QObject::connect(&dialog, &QFileDialog::filesSelected, &dialog,
                     [&chosen](const QStringList &paths) { chosen = paths.value(0); });
    if (dialog.exec() != QDialog::Accepted || chosen.isEmpty())
        return {};
    return QDir::cleanPath(chosen);
}

void setChooser(Chooser c)
{
    chooser() = std::move(c);
}

} // namespace FolderChooser
