// SPDX-License-Identifier: MIT
#include "platform/currentdir.h"

#include "platform/exception.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<quint64> newestChange = 0;
// Changes that reach the kernel do so one at a time, in the order asked.
std::mutex changing;

Exception cannotEnter(const QString &folder)
{
    return Exception(QStringLiteral("Unable to change to folder \"") + folder + u'"');
}

// On a worker. The folder is looked up first, outside the lock, as that is
// what waits on a slow medium.
void change(const QString &folder, quint64 ticket, bool onlyIfRemoved)
{
    if (onlyIfRemoved && !CurrentDirectory::isRemoved())
        return;
    const QByteArray path = QFile::encodeName(folder);
    const int fd = path.isEmpty() || path.contains('\0') ? -1 : ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw cannotEnter(folder);
    const std::lock_guard lock(changing);
    const bool newest = ticket == newestChange;
    const bool entered = !newest || ::fchdir(fd) == 0;
    ::close(fd);
    if (!entered)
        throw cannotEnter(folder);
}

Task<void> changeOnWorker(QString folder, bool onlyIfRemoved)
{
    const quint64 ticket = ++newestChange;
    auto work = [folder, ticket, onlyIfRemoved](const std::atomic<bool> &) { change(folder, ticket, onlyIfRemoved); };
    co_await onWorker(std::move(work));
}

} // namespace

QString CurrentDirectory::path()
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

bool CurrentDirectory::isRemoved()
{
    struct stat info;
    return ::stat(".", &info) == 0 && info.st_nlink == 0;
}

Task<void> CurrentDirectory::enter(QString folder)
{
    return changeOnWorker(std::move(folder), false);
}

Task<void> CurrentDirectory::enterIfRemoved(QString folder)
{
    return changeOnWorker(std::move(folder), true);
}
