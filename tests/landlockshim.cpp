// SPDX-License-Identifier: MIT
// Preloaded into the viewer, this plays an older kernel: LANDLOCK_ABI=0
// makes every Landlock call fail with ENOSYS, as on a kernel without it;
// LANDLOCK_ABI=N makes the kernel report version N, and the rulesets the
// viewer then asks for go to the real kernel.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <linux/landlock.h>
#include <sys/syscall.h>

extern "C" long syscall(long number, ...)
{
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &arg : a)
        arg = va_arg(list, long);
    va_end(list);
    if (number == SYS_landlock_create_ruleset || number == SYS_landlock_add_rule
        || number == SYS_landlock_restrict_self) {
        const char *setting = std::getenv("LANDLOCK_ABI");
        const long abi = setting ? std::atol(setting) : 0;
        if (abi == 0) {
            errno = ENOSYS;
            return -1;
        }
        if (number == SYS_landlock_create_ruleset && a[0] == 0 && a[2] == LANDLOCK_CREATE_RULESET_VERSION)
            return abi;
    }
    static const auto real = reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
