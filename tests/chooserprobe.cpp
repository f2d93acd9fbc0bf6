// SPDX-License-Identifier: MIT
// Where things are in Qt's own folder chooser, for desktop tests that can
// only click: makes the program's dialog at the size the real one has, on the
// same display (same style, fonts and layout), showing the same folder, and
// prints centres in dialog coordinates:
//   chooserprobe WIDTH HEIGHT FOLDER NAME...
//   newfolder X Y        the new-folder button
//   field X Y            the path field
//   choose X Y           the Choose button
//   NAME X Y             the row of each entry of FOLDER named
#include "toolkit/folderchooser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QToolButton>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString folder = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
    QFileDialog dialog(nullptr, QStringLiteral("Wähle ein Verzeichnis"), folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(FolderChooser::options);
    bool loaded = false;
    if (auto *model = dialog.findChild<QFileSystemModel *>())
        QObject::connect(model, &QFileSystemModel::directoryLoaded, [&](const QString &path) { loaded |= path == folder; });
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.resize(std::atoi(argv[1]), std::atoi(argv[2]));
    dialog.show();
    dialog.resize(std::atoi(argv[1]), std::atoi(argv[2]));

    auto *model = dialog.findChild<QFileSystemModel *>();
    auto *button = dialog.findChild<QToolButton *>(QStringLiteral("newFolderButton"));
    // Its detail view or its list view, whichever it shows.
    QAbstractItemView *view = nullptr;
    for (const char *name : {"treeView", "listView"}) {
        auto *candidate = dialog.findChild<QAbstractItemView *>(QString::fromLatin1(name));
        if (candidate && candidate->isVisible())
            view = candidate;
    }
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QPushButton *choose = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!model || !button || !view || !field || !choose)
        return 1;
    for (const auto &[name, widget] : {std::pair<const char *, QWidget *>{"newfolder", button}, {"field", field}, {"choose", choose}}) {
        const QPoint centre = widget->mapTo(&dialog, widget->rect().center());
        std::printf("%s %d %d\n", name, centre.x(), centre.y());
    }
    // The entries come in from the model's own thread, then get sorted and
    // laid out: wait until every row named has its place, twice the same.
    QStringList names;
    for (int i = 4; i < argc; ++i)
        names << QString::fromLocal8Bit(argv[i]);
    const auto places = [&] {
        QList<QPoint> found;
        for (const QString &name : names) {
            const QRect row = view->visualRect(model->index(folder + u'/' + name));
            if (row.isEmpty())
                return QList<QPoint>();
            found << view->viewport()->mapTo(&dialog, row.center());
        }
        return found;
    };
    QElapsedTimer clock;
    clock.start();
    QList<QPoint> last;
    for (;;) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        const QList<QPoint> now = places();
        if (loaded && !now.isEmpty() && now == last)
            break;
        if (clock.elapsed() > 20000)
            return 1;
        last = now;
    }
    for (int i = 0; i < names.size(); ++i)
        std::printf("%s %d %d\n", qPrintable(names[i]), last[i].x(), last[i].y());
    return 0;
}
