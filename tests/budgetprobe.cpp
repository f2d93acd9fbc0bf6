// SPDX-License-Identifier: MIT
// Runs the memory budget under an address-space limit, for tst_picture:
//   budgetprobe HEADROOM [FILE...]
// prints "before <bytes>" (the budget without a limit), sets RLIMIT_AS to the
// process's size plus HEADROOM bytes and prints "limit <bytes>", then "size
// <bytes>", "available <bytes>" and "size <bytes>" again around one call of
// the budget, then for each FILE "loaded" or the message of its load.
#include "base/exception.h"
#include "jpeg/memorybudget.h"
#include "jpeg/picture.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// VmSize from /proc/self/status, which the budget itself does not read.
unsigned long long addressSpace()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    std::printf("before %llu\n", static_cast<unsigned long long>(MemoryBudget::available()));
    const rlimit limit{addressSpace() + std::strtoull(argv[1], nullptr, 10), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    std::printf("limit %llu\n", static_cast<unsigned long long>(limit.rlim_cur));
    std::printf("size %llu\n", addressSpace());
    std::printf("available %llu\n", static_cast<unsigned long long>(MemoryBudget::available()));
    std::printf("size %llu\n", addressSpace());
    for (int i = 2; i < argc; ++i) {
        try {
            // As the window shows it.
            Picture::load(argv[i], {QSize(800, 600), true, true});
            std::printf("loaded\n");
        } catch (const Exception &e) {
            std::printf("%s\n", qPrintable(e.message()));
        }
    }
    return 0;
}
