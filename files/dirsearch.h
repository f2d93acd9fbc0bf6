// SPDX-License-Identifier: MIT
#pragma once

#include "files/directoryhandle.h"
#include "base/task.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringView>
#include <string>

// A file name mask where "*" stands for any run of characters and "?" for
// exactly one character; everything else is literal. Letter case is ignored,
// for non-ASCII letters too (simple Unicode case folding, one character for one).
class WildcardMask
{
public:
    explicit WildcardMask(QStringView mask);

    // name is the raw file name; bytes that are not UTF-8 count as U+FFFD.
    bool matches(QByteArrayView name) const;

private:
    bool matchesUnicode(QByteArrayView name) const;

    std::u32string m_folded;
    QByteArray m_ascii; // m_folded as bytes, when it is all ASCII
    bool m_asciiOnly = true;
    bool m_never = false;
};

// Names of the entries of the directory (the current one by default) that
// match mask, of every kind ("." and ".." aside), in the order the file system
// delivers them. A mask with a "/" matches nothing; a directory that cannot be
// read gives nothing.
QList<QByteArray> findEntries(QStringView mask, int directory = AT_FDCWD);

// The entries of the current directory that match mask, found on a worker,
// and that directory, where the names go on resolving.
struct Listing
{
    Folder folder;
    QList<QByteArray> names;
};
Task<Listing> listEntries(QString mask);
