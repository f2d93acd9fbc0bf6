// SPDX-License-Identifier: MIT
// A file's stamp, asked of the file system itself rather than of its cache.
#include "base/filestamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

std::int64_t nanoseconds(std::int64_t seconds, std::int64_t nanos)
{
    return seconds * 1'000'000'000 + nanos;
}

FileStamp stampOf(const struct statx &info)
{
    return {std::uint64_t(makedev(info.stx_dev_major, info.stx_dev_minor)), std::uint64_t(info.stx_ino),
            std::int64_t(info.stx_size), nanoseconds(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec),
            nanoseconds(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec)};
}

FileStamp stampOf(const struct stat &info)
{
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
            nanoseconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
            nanoseconds(info.st_ctim.tv_sec, info.st_ctim.tv_nsec)};
}

// FUSE and network file systems answer fstat from attributes they cached up
// to a second or more before: a file rewritten meanwhile would keep its
// stamp. AT_STATX_FORCE_SYNC asks the file system itself; a local one
// answers as fstat does. Where statx is not to be had, fstat it is.
FileStamp stampAt(int directory, const char *name, int flags)
{
    struct statx fresh;
    if (::statx(directory, name, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &fresh) == 0)
        return stampOf(fresh);
    struct stat info;
    if (::fstatat(directory, name, &info, flags) != 0)
        return {};
    return stampOf(info);
}

} // namespace

FileStamp FileStamp::of(int fd)
{
    return stampAt(fd, "", AT_EMPTY_PATH);
}

FileStamp FileStamp::of(int directory, const char *name)
{
    return stampAt(directory, name, 0);
}
