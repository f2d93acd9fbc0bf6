// SPDX-License-Identifier: MIT
#include "toolkit/folderchooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "files/currentdir.h"
#include "base/task.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <vector>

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

    // Every folder whose entries its helper thread may have looked at.
    QStringList visited;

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

int &openChoosers()
{
    static int count = 0;
    return count;
}

// Whether a folder answers: it can be looked at and listed, as the dialog
// will. On a worker; a folder that hangs keeps it.
bool answers(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    struct stat info;
    if (bytes.isEmpty() || ::stat(bytes.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    DIR *dir = ::opendir(bytes.constData());
    if (!dir)
        return false;
    while (::readdir(dir)) {
    }
    ::closedir(dir);
    return true;
}

// Whether a folder and each of its entries answer, as the dialog's helper
// thread looks at them (it follows links, and asks what it may do: a file
// system may answer a look from its cache and still hang on that question).
// On a worker; one that hangs keeps it.
bool answersWithEntries(const QString &path)
{
    if (!answers(path))
        return false;
    const QByteArray bytes = QFile::encodeName(path);
    DIR *dir = ::opendir(bytes.constData());
    if (!dir)
        return false;
    struct stat info;
    while (const dirent *entry = ::readdir(dir)) {
        ::fstatat(::dirfd(dir), entry->d_name, &info, 0);
        [[maybe_unused]] const int readable = ::faccessat(::dirfd(dir), entry->d_name, R_OK, 0);
    }
    ::closedir(dir);
    return true;
}

// Looks at each folder on a thread of its own, so that one that hangs
// holds no one; `done` gets the first that answered in order once every
// one before it has failed, or once the wait is over.
class StartFolder : public QObject
{
public:
    StartFolder(QObject *parent, const QStringList &candidates, std::function<void(const QString &)> done)
        : QObject(parent), m_candidates(candidates), m_state(std::size_t(candidates.size()), State::Asked),
          m_done(std::move(done)), m_mailbox(std::make_shared<Mailbox>(this))
    {
        ++openChoosers();
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            try {
                startWorker([mailbox = m_mailbox, path = candidates[i], i, this] {
                    const bool answered = answers(path);
                    mailbox->post([this, i, answered] { told(std::size_t(i), answered); });
                });
            } catch (const std::system_error &) {
                m_state[std::size_t(i)] = State::Failed;
            }
        }
        QTimer::singleShot(startWaitMs, this, [this] {
            m_waited = true;
            decide();
        });
        decide();
    }
    ~StartFolder() override
    {
        m_mailbox->close();
        --openChoosers();
    }

private:
    enum class State { Asked, Answered, Failed };

    void told(std::size_t i, bool answered)
    {
        m_state[i] = answered ? State::Answered : State::Failed;
        decide();
    }
    void decide()
    {
        for (std::size_t i = 0; i < m_state.size(); ++i) {
            if (m_state[i] == State::Answered) {
                m_mailbox->close();
                auto done = std::move(m_done);
                const QString folder = m_candidates[qsizetype(i)];
                deleteLater();
                done(folder);
                return;
            }
            if (m_state[i] == State::Asked && !m_waited)
                return;
        }
    }

    const QStringList m_candidates;
    std::vector<State> m_state;
    std::function<void(const QString &)> m_done;
    std::shared_ptr<Mailbox> m_mailbox;
    bool m_waited = false;
};

QStringList startCandidates()
{
    QStringList folders;
    QString folder = CurrentDirectory::path();
    while (!folder.isEmpty()) {
        folders << folder;
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    folders << QDir::homePath();
    return folders;
}

// Destroying Qt's dialog waits for its helper thread, which may sit in a
// listing that never returns or on an entry that does not answer: the
// dialog is deleted once the folders it looked at and their entries
// answer, and left alone while they do not.
void dispose(Dialog *dialog)
{
    dialog->hide();
    dialog->setParent(nullptr);
    QStringList paths = dialog->visited;
    paths << dialog->directory().absolutePath();
    if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")); field && !field->text().isEmpty()) {
        // The completer lists the folder of what is typed.
        const QString typed = dialog->directory().absoluteFilePath(field->text());
        paths << typed << QFileInfo(typed).path();
    }
    paths.removeDuplicates();
    static QList<Dialog *> leftAlone;
    leftAlone << dialog;
    auto mailbox = std::make_shared<Mailbox>(dialog);
    try {
        startWorker([mailbox, paths, dialog] {
            for (const QString &path : paths)
                answersWithEntries(path);
            mailbox->post([dialog] {
                leftAlone.removeOne(dialog);
                delete dialog;
            });
        });
    } catch (const std::system_error &) {
    }
}

} // namespace

bool isOpen()
{
    return openChoosers() > 0;
}

void choose(QWidget *parent, const QString &title, std::function<void(const QString &)> chosen)
{
    if (chooser()) {
        chosen(chooser()(parent, title));
        return;
    }
    QPointer<QWidget> owner = parent;
    new StartFolder(parent, startCandidates(), [owner, title, chosen = std::move(chosen)](const QString &start) {
        if (!owner)
            return;
        ++openChoosers();
        // DontUseNativeDialog comes too late for a platform theme such as GTK's:
        // the dialog's constructor already made the desktop's dialog, hidden,
        // whose end writes settings and folders into the home folder.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        auto *dialog = new Dialog(owner, title, start);
        dialog->visited << start;
        QObject::connect(dialog, &QFileDialog::directoryEntered, dialog,
                         [dialog](const QString &folder) { dialog->visited << folder; });
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOptions(options);
        dialog->setWindowModality(Qt::ApplicationModal);
        // What accept() chose, before anything can change the dialog's selection.
        auto path = std::make_shared<QString>();
        QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                         [path](const QStringList &paths) { *path = paths.value(0); });
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, path, chosen](int result) {
            const QString folder = result == QDialog::Accepted && !path->isEmpty() ? QDir::cleanPath(*path) : QString();
            dispose(dialog);
            chosen(folder);
            --openChoosers();
        });
        dialog->show();
    });
}

void setChooser(Chooser c)
{
    chooser() = std::move(c);
}

} // namespace FolderChooser
