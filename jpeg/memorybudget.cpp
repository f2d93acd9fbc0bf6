// SPDX-License-Identifier: MIT
#include "jpeg/memorybudget.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// The start of a small system file, as a string; empty when unreadable. Plain
// POSIX: this runs for every picture loaded.
std::string readSmallFile(const std::string &path)
{
    char buffer[4096];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
}

// The number after `key` in text like /proc/meminfo's, or `fallback`.
std::uint64_t numberAfter(const std::string &text, const char *key, std::uint64_t fallback)
{
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return fallback;
    const char *start = text.c_str() + at + std::strlen(key);
    char *end = nullptr;
    const unsigned long long value = std::strtoull(start, &end, 10);
    return end == start ? fallback : value;
}

std::uint64_t systemAvailable()
{
    const std::uint64_t kib = numberAfter(readSmallFile("/proc/meminfo"), "MemAvailable:", unlimited);
    return kib == unlimited ? unlimited : kib * 1024;
}

// cgroup v2: the tightest limit on the way from our group up to the root.
std::uint64_t cgroupAvailable()
{
    const std::string groups = readSmallFile("/proc/self/cgroup");
    const std::size_t at = groups.rfind("0::", 0) == 0 ? 0 : groups.find("\n0::");
    if (at == std::string::npos)
        return unlimited;
    const std::size_t start = groups.find("::", at) + 2;
    std::string dir = "/sys/fs/cgroup" + groups.substr(start, groups.find('\n', start) - start);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::uint64_t result = unlimited;
    for (;;) {
        const std::uint64_t limit = numberAfter(readSmallFile(dir + "/memory.max"), "", unlimited);
        if (limit != unlimited) {
            const std::uint64_t used = numberAfter(readSmallFile(dir + "/memory.current"), "", 0);
            result = std::min(result, limit > used ? limit - used : 0);
        }
        if (dir.size() <= std::strlen("/sys/fs/cgroup"))
            break;
        dir.erase(dir.rfind('/'));
    }
    return result;
}

std::uint64_t addressSpaceAvailable()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return unlimited;
    const std::uint64_t pages = numberAfter(readSmallFile("/proc/self/statm"), "", 0);
    const std::uint64_t used = pages * std::uint64_t(sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

} // namespace

// What the toolkit takes on its own once a picture is in: a stack for each
// thread of its pool (one a core, started when a big picture is converted or
// scaled) and for the file dialog's two, and the dialog with its window.
// Under an address-space limit the folder chooser was seen to need 30 MiB,
// and the pool 8 MiB a thread; without that room Qt's threads fail, some with
// std::bad_alloc, which ends the program.
std::uint64_t MemoryBudget::toolkitReserve()
{
    static const std::uint64_t reserve = [] {
        std::size_t stack = std::size_t(8) << 20;
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        const std::uint64_t threads = std::max(1u, std::thread::hardware_concurrency()) + 2;
        return threads * stack + (std::uint64_t(16) << 20);
    }();
    return reserve;
}

std::uint64_t MemoryBudget::available()
{
    const std::uint64_t left = std::min({systemAvailable(), cgroupAvailable(), addressSpaceAvailable()});
    return left > toolkitReserve() ? left - toolkitReserve() : 0;
}
