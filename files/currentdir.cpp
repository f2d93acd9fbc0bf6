// SPDX-License-Identifier: MIT
#include "files/currentdir.h"

#include "base/exception.h"
#include "files/medium.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read and written on the GUI thread only.
struct Current
{
    QString path;
    Folder folder;
    quint64 newestChange = 0;
};

Current &current()
{
    static Current state;
    return state;
}

QString workingDirectoryPath()
{
    // With no buffer glibc allocates one, and where the kernel's answer does
    // not fit a page it walks up the tree itself.
    char *path = ::getcwd(nullptr, 0);
    if (!path)
        return {};
    const QString result = QFile::decodeName(path);
    std::free(path);
    return result;
}

Exception cannotEnter(const QString &folder)
{
    return Exception(QStringLiteral("Unable to change to folder \"") + folder + u'"');
}

// On a worker: the folder opened, or nothing where the current one stays
// (it was not removed). Looking the folder up is what waits on a slow medium.
std::optional<Folder> open(const QString &path, const Folder &was, bool onlyIfRemoved)
{
    if (onlyIfRemoved) {
        struct stat info;
        if (!was || ::fstat(was->fd(), &info) != 0 || info.st_nlink != 0)
            return std::nullopt;
    }
    const QByteArray bytes = QFile::encodeName(path);
    DirectoryHandle handle;
    if (!bytes.isEmpty() && !bytes.contains('\0'))
        handle = DirectoryHandle::open(bytes.constData());
    if (!handle.isValid())
        throw cannotEnter(path);
    return std::make_shared<const DirectoryHandle>(std::move(handle));
}

Task<void> change(QString path, bool onlyIfRemoved)
{
    const quint64 ticket = ++current().newestChange;
    auto work = [path, was = CurrentDirectory::folder(), onlyIfRemoved](const std::atomic<bool> &) {
        return open(path, was, onlyIfRemoved);
    };
    std::optional<Folder> opened = co_await onWorker(mediumOfPath(path), std::move(work));
    if (opened && ticket == current().newestChange) {
        current().path = path;
        current().folder = std::move(*opened);
    }
}

} // namespace

void CurrentDirectory::adopt(Folder opened)
{
    current().path = workingDirectoryPath();
    current().folder = opened ? std::move(opened) : currentFolder();
}

void CurrentDirectory::releaseProcess()
{
    if (::chdir("/") != 0)
        return; // it stays where it was started, which does no harm
}

QString CurrentDirectory::path()
{
    return current().path;
}

Folder CurrentDirectory::folder()
{
    return current().folder;
}

Task<void> CurrentDirectory::enter(QString folder)
{
    return change(std::move(folder), false);
}

Task<void> CurrentDirectory::enterIfRemoved(QString folder)
{
    return change(std::move(folder), true);
}
