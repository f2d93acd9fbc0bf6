// SPDX-License-Identifier: MIT
#include "platform/currentdir.h"

#include <QFile>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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
