#include "pty_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr char kPtmxPath[] = "/dev/ptmx";
constexpr char kTroubleFormat[] = "[ trouble with /dev/ptmx - %s ]\n";

// Runs in the forked child of a multi-threaded VM: only async-signal-safe
// calls from here on, and nothing that allocates or takes a lock.

// Closes every descriptor from `first` up by walking /proc/self/fd with bare
// system calls. False when the folder cannot be read.
bool close_listed_from(int first) {
    int dir = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0) return false;
    // The kernel lists the folder in descriptor order and resumes after the
    // last number it gave, so closing what was listed skips nothing.
    alignas(8) char entries[1024];
    for (;;) {
        long got = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got < 0) {
            close(dir);
            return false;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode (8), offset (8), record length
            // (2), type (1), then the name.
            unsigned short length;
            memcpy(&length, entries + at + 16, sizeof length);
            const char* name = entries + at + 19;
            int fd = 0;
            bool number = *name != '\0';
            for (const char* c = name; *c != '\0' && number; ++c) {
                number = *c >= '0' && *c <= '9';
                fd = fd * 10 + (*c - '0');
            }
            if (number && fd >= first && fd != dir) close(fd);
            at += length;
        }
    }
    close(dir);
    return true;
}

void close_from(int first, int fd_ceiling) {
#ifdef SYS_close_range
    // A bare system call: nothing in the child may take a libc lock.
    if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
    // Kernels before 5.9. A descriptor may lie above the soft limit (opened
    // before the limit was lowered), so the limit is no bound: the open
    // descriptors are listed, or without /proc every number below the hard
    // limit is closed.
    if (close_listed_from(first)) return;
    for (int fd = first; fd < fd_ceiling; ++fd) close(fd);
}

[[noreturn]] void become_command(int master, const char* slave_path, char* const argv[],
                                 int fd_ceiling) {
    close(master);
    setsid();
    // Opened without O_NOCTTY: the slave becomes the new session's
    // controlling terminal.
    int slave = open(slave_path, O_RDWR);
    if (slave < 0) _exit(255);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    // The command sees the terminal on 0, 1 and 2 and nothing else of the
    // VM: neither the slave's own descriptor nor files the application
    // opened without close-on-exec.
    close_from(STDERR_FILENO + 1, fd_ceiling);
    // A signal the VM ignores stays ignored across exec (a VM started under
    // nohup ignores SIGHUP), and then the terminal's hang-up could not end
    // the command: every signal starts at its default action. Signals the
    // C library keeps for itself refuse the change, which is harmless.
    struct sigaction default_action;
    memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
    // Java threads block some signals (SIGQUIT among them); a shell must
    // start with none blocked or its terminal's keys would not reach it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (argv[0] != nullptr) execve(argv[0], argv, environ);
    // _exit, not exit: the VM's atexit handlers and stdio buffers are not
    // this process's to run.
    _exit(255);
}

PtySpawnResult failed(const char* format, int error, int master) {
    if (master >= 0) close(master);
    PtySpawnResult r;
    r.failure_format = format;
    r.failure_errno = error;
    return r;
}

}  // namespace

PtySpawnResult spawn_on_pty(const char* command, const char* first, const char* second) {
    // Close-on-exec from the start, so a fork on another thread can never
    // carry the master into an unrelated program.
    int master = open(kPtmxPath, O_RDWR | O_CLOEXEC);
    if (master < 0) return failed("[ cannot open /dev/ptmx - %s ]\n", errno, -1);

    // ptsname_r, not ptsname: its static buffer would be shared by every
    // Java thread starting a terminal at the same time.
    char slave_path[128];
    if (unlockpt(master) != 0) return failed(kTroubleFormat, errno, master);
    int error = ptsname_r(master, slave_path, sizeof slave_path);
    if (error != 0) return failed(kTroubleFormat, error, master);

    // argv is built before fork: the child must not touch the heap.
    char* argv[4] = {const_cast<char*>(command), nullptr, nullptr, nullptr};
    if (command != nullptr && first != nullptr) {
        argv[1] = const_cast<char*>(first);
        argv[2] = const_cast<char*>(second);
    }

    // Only for a child without close_range and without /proc: no
    // descriptor can lie above the hard limit, which the kernel caps at its
    // nr_open (2^20 by default).
    struct rlimit files;
    int fd_ceiling = 1 << 20;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max < rlim_t(fd_ceiling))
        fd_ceiling = static_cast<int>(files.rlim_max);

    pid_t pid = fork();
    if (pid < 0) return failed("- fork failed: %s -\n", errno, master);
    if (pid == 0) become_command(master, slave_path, argv, fd_ceiling);

    PtySpawnResult r;
    r.master = master;
    r.pid = pid;
    return r;
}
