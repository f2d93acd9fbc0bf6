// SPDX-License-Identifier: MIT
// A directory held open, so that names go on resolving in it after the current directory changes.
#pragma once

#include "base/workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <utility>

class DirectoryHandle
{
public:
    DirectoryHandle() = default;
    // The current directory; invalid when it cannot be opened.
    static DirectoryHandle current() { return open("."); }
    // The named directory; invalid when it cannot be opened.
    static DirectoryHandle open(const char *path)
    {
        DirectoryHandle handle;
        handle.m_fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        // The file system's number only: with DONT_SYNC the kernel answers
        // from what it holds and asks no medium.
        struct statx info;
        if (handle.m_fd >= 0 && ::statx(handle.m_fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &info) == 0)
            handle.m_medium = makedev(info.stx_dev_major, info.stx_dev_minor);
        return handle;
    }
    ~DirectoryHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryHandle(DirectoryHandle &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_medium(other.m_medium)
    {
    }
    DirectoryHandle &operator=(DirectoryHandle &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        std::swap(m_medium, other.m_medium);
        return *this;
    }

    bool isValid() const { return m_fd >= 0; }
    // For openat(); the current directory where the handle is invalid.
    int fd() const { return m_fd >= 0 ? m_fd : AT_FDCWD; }
    // The file system it lies on, which its workers count against.
    Medium medium() const { return m_medium; }

private:
    int m_fd = -1;
    Medium m_medium = Workers::unknownMedium;
};

// The folder a list of names came from, shared by what reads its files.
using Folder = std::shared_ptr<const DirectoryHandle>;

// The file system of a folder; unknown for none.
inline Medium mediumOf(const Folder &folder)
{
    return folder ? folder->medium() : Workers::unknownMedium;
}

// The current directory, as a folder that names go on resolving in.
inline Folder currentFolder()
{
    return std::make_shared<const DirectoryHandle>(DirectoryHandle::current());
}
