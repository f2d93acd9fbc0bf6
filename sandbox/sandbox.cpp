// SPDX-License-Identifier: MIT
#include "sandbox/sandbox.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Debian 12's kernel headers know Landlock up to its second version; the
// later rights and scopes are spelled out here, each with the version that
// brought it.
constexpr __u64 FsTruncate = 1ULL << 14; // 3
constexpr __u64 NetBindTcp = 1ULL << 0; // 4
constexpr __u64 NetConnectTcp = 1ULL << 1; // 4
constexpr __u64 ScopeAbstractUnixSocket = 1ULL << 0; // 6
constexpr __u64 ScopeSignal = 1ULL << 1; // 6

struct RulesetAttr
{
    __u64 handledAccessFs = 0;
    __u64 handledAccessNet = 0;
    __u64 scoped = 0;
};

// Every thread restricts itself: without the kernel's all-threads flag a
// domain binds only the thread that asks and the threads it starts later.
// The threads that run already are asked by a signal, whose handler
// restricts the thread it lands on.
int rulesetFd = -1;
std::atomic<int> threadsAnswered{0};

void restrictThisThread(int)
{
    const int saved = errno;
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    syscall(SYS_landlock_restrict_self, rulesetFd, 0);
    threadsAnswered.fetch_add(1, std::memory_order_release);
    errno = saved;
}

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ids.insert(pid_t(std::atoi(entry->d_name)));
        closedir(tasks);
    }
    return ids;
}

// A thread that blocks the signal would never take it: GLib starts its
// threads with every signal blocked.
bool blocks(pid_t thread, int signal)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/status";
    FILE *status = std::fopen(path.c_str(), "re");
    if (!status)
        return true;
    char line[256];
    unsigned long long blocked = ~0ULL;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "SigBlk: %llx", &blocked) == 1)
            break;
    std::fclose(status);
    return blocked & (1ULL << (signal - 1));
}

void restrictOtherThreads()
{
    const int signal = SIGRTMIN + 5;
    struct sigaction action = {}, previous = {};
    action.sa_handler = restrictThisThread;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, &previous) != 0)
        return;
    const pid_t self = pid_t(syscall(SYS_gettid));
    std::set<pid_t> asked = {self};
    int expected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // A thread may start another one while it is asked: look again until no
    // new one is found.
    for (bool found = true; found;) {
        found = false;
        for (const pid_t thread : threadIds()) {
            if (!asked.insert(thread).second)
                continue;
            found = true;
            if (!blocks(thread, signal) && syscall(SYS_tgkill, getpid(), thread, signal) == 0)
                ++expected;
        }
        while (threadsAnswered.load(std::memory_order_acquire) < expected
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A thread that has not answered yet (stuck in a read that cannot be
    // interrupted) takes the signal later; the default action would end the
    // process then, so the handler stays, and finds the ruleset closed.
    if (threadsAnswered.load(std::memory_order_acquire) >= expected)
        sigaction(signal, &previous, nullptr);
}

void restrictFileSystemAndNetwork()
{
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return;
    // Rights that are handled and granted nowhere are refused everywhere;
    // reading is not handled, so it stays allowed everywhere.
    RulesetAttr attr;
    attr.handledAccessFs = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE
        | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR
        | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK
        | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    size_t size = sizeof attr.handledAccessFs;
    if (abi >= 2)
        attr.handledAccessFs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        attr.handledAccessFs |= FsTruncate;
    if (abi >= 4) {
        attr.handledAccessNet = NetBindTcp | NetConnectTcp;
        size = sizeof attr.handledAccessFs + sizeof attr.handledAccessNet;
    }
    // Connections made before this one stay: the display's abstract socket,
    // the session bus and the screen readers' bus.
    if (abi >= 6) {
        attr.scoped = ScopeAbstractUnixSocket | ScopeSignal;
        size = sizeof attr;
    }
    rulesetFd = int(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (rulesetFd < 0)
        return;
    // The others first: once this thread is restricted, its signals would no
    // longer reach threads outside its domain on kernels that scope signals
    // between threads.
    restrictOtherThreads();
    restrictThisThread(0);
    close(rulesetFd);
    rulesetFd = -1;
}

void addRule(scmp_filter_ctx filter, uint32_t action, const char *call, std::initializer_list<scmp_arg_cmp> args = {})
{
    const int number = seccomp_syscall_resolve_name(call);
    if (number == __NR_SCMP_ERROR)
        return;
    seccomp_rule_add_array(filter, action, number, unsigned(args.size()), args.size() ? args.begin() : nullptr);
}

void refuseSystemCalls()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return;
    // Calls of another architecture (int 0x80) fail instead of ending the process.
    seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM));
    const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    for (const char *call : {
             // running programs, reaching into other processes
             "execve", "execveat", "process_vm_readv", "process_vm_writev", "pidfd_open", "pidfd_getfd",
#ifndef WENDORA_SANITIZED
             // LeakSanitizer stops the threads with it at exit.
             "ptrace",
#endif
             // what files keep besides their content, which Landlock leaves alone
             "chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat", "utime", "utimes",
             "futimesat", "utimensat", "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr",
             "fremovexattr", "truncate", "creat", "open_by_handle_at", "name_to_handle_at",
             // the kernel's wider surfaces
             "keyctl", "add_key", "request_key", "bpf", "perf_event_open", "userfaultfd", "io_uring_setup",
             "io_uring_enter", "io_uring_register", "mount", "umount2", "pivot_root", "chroot", "move_mount",
             "open_tree", "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr", "unshare", "setns",
             "kexec_load", "kexec_file_load", "init_module", "finit_module", "delete_module", "swapon",
             "swapoff", "acct", "reboot"})
        addRule(filter, refuse, call);
    // No new sockets, of any family, and no new connections: the display, the
    // buses and the input method are connected, and nothing later connects
    // anew. A filter cannot read the address connect() is given, so refusing
    // the socket is what keeps the program off every other Unix socket.
    // Stream pairs stay: they reach nothing outside the process. A datagram
    // socket, even one of a pair, could still send to any socket by its path.
    addRule(filter, refuse, "socket");
    addRule(filter, refuse, "connect");
    addRule(filter, refuse, "socketpair", {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xF, SOCK_DGRAM)});
    // Truncating opens; on kernels whose Landlock cannot refuse them.
    addRule(filter, refuse, "open", {SCMP_A1(SCMP_CMP_MASKED_EQ, O_TRUNC, O_TRUNC)});
    addRule(filter, refuse, "openat", {SCMP_A2(SCMP_CMP_MASKED_EQ, O_TRUNC, O_TRUNC)});
    // Its flags lie in memory a filter cannot read; the C library falls
    // back to openat.
    addRule(filter, SCMP_ACT_ERRNO(ENOSYS), "openat2");
    // Typing into the terminal the program was started from.
    for (const unsigned long request : {TIOCSTI, TIOCLINUX})
        addRule(filter, refuse, "ioctl", {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request)});
    // New namespaces; clone3 keeps its flags in memory, and the C library
    // falls back to clone when it is missing.
    for (const unsigned long space : {CLONE_NEWUSER, CLONE_NEWNS, CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWUTS,
                                      CLONE_NEWIPC, CLONE_NEWCGROUP})
        addRule(filter, refuse, "clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, space, space)});
    addRule(filter, SCMP_ACT_ERRNO(ENOSYS), "clone3");
    // For every thread, also the ones Qt started before.
    seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    if (seccomp_load(filter) != 0) {
        seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 0);
        seccomp_load(filter);
    }
    seccomp_release(filter);
}

} // namespace

void restrictProcess()
{
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    refuseSystemCalls();
    restrictFileSystemAndNetwork();
}
