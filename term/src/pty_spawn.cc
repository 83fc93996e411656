#include "pty_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr char kPtmxPath[] = "/dev/ptmx";
constexpr char kTroubleFormat[] = "[ trouble with /dev/ptmx - %s ]\n";

// Runs in the forked child of a multi-threaded VM: only async-signal-safe
// calls from here on, and nothing that allocates or takes a lock.
void close_from(int first, int fd_limit) {
#ifdef SYS_close_range
    // A bare system call: nothing in the child may take a libc lock.
    if (syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
    // Kernels before 5.9: one close per possible descriptor.
    for (int fd = first; fd < fd_limit; ++fd) close(fd);
}

[[noreturn]] void become_command(int master, const char* slave_path, char* const argv[],
                                 int fd_limit) {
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
    close_from(STDERR_FILENO + 1, fd_limit);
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

    struct rlimit files;
    int fd_limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        fd_limit = files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;

    pid_t pid = fork();
    if (pid < 0) return failed("- fork failed: %s -\n", errno, master);
    if (pid == 0) become_command(master, slave_path, argv, fd_limit);

    PtySpawnResult r;
    r.master = master;
    r.pid = pid;
    return r;
}
