// SPDX-License-Identifier: MIT
// A directory held open, so that names go on resolving in it after the current directory changes.
#pragma once

#include <fcntl.h>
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
        return handle;
    }
    ~DirectoryHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DirectoryHandle(DirectoryHandle &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    DirectoryHandle &operator=(DirectoryHandle &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }

    bool isValid() const { return m_fd >= 0; }
    // For openat(); the current directory where the handle is invalid.
    int fd() const { return m_fd >= 0 ? m_fd : AT_FDCWD; }

private:
    int m_fd = -1;
};

// The folder a list of names came from, shared by what reads its files.
using Folder = std::shared_ptr<const DirectoryHandle>;

// The current directory, as a folder that names go on resolving in.
inline Folder currentFolder()
{
    return std::make_shared<const DirectoryHandle>(DirectoryHandle::current());
}
