// SPDX-License-Identifier: MIT
// What tells one version of a file from another quickly: the file, its size, its times.
#pragma once

#include <cstdint>

// A different stamp shows that the file changed; the same stamp proves
// nothing, as a write through a memory map leaves it alone. Taken fresh from
// the file system: a network or FUSE file system would otherwise answer
// from what it cached before the change.
struct FileStamp
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modified = 0; // nanoseconds since the epoch
    std::int64_t changed = 0;

    // An invalid stamp (size -1) when the file cannot be asked.
    static FileStamp of(int fd);
    static FileStamp of(int directory, const char *name); // a link followed
    bool valid() const { return size >= 0; }
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};
