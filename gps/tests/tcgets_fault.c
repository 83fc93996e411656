/* Preloaded into the GPS harness: the terminal settings of the port named by
 * CORVANE_FAIL_TCGETS cannot be read, as when the modem goes away between
 * the module's terminal check and its reading of the settings. isatty()
 * still says yes, since the C library asks the kernel without going through
 * this ioctl. Settings written to that port afterwards are told on stderr. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static int is_failing_port(int fd) {
    const char* path = getenv("CORVANE_FAIL_TCGETS");
    struct stat want, got;
    if (!path || stat(path, &want) != 0 || fstat(fd, &got) != 0) return 0;
    return S_ISCHR(got.st_mode) && got.st_rdev == want.st_rdev;
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!real_ioctl) real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (is_failing_port(fd)) {
        if (request == TCGETS) {
            errno = EIO;
            return -1;
        }
        if (request == TCSETS) {
            static const char mark[] = "tcgets-fault: settings written to the failing port\n";
            ssize_t ignored = write(2, mark, sizeof mark - 1);
            (void)ignored;
        }
    }
    return real_ioctl(fd, request, arg);
}
