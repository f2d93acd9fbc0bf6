// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>

#include <dirent.h>

// The current folder exactly as a bare readdir delivers it, without "." and
// "..": what the tests expect the scan's order to be, worked out without it.
inline QList<QByteArray> plainListing()
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(".");
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}
