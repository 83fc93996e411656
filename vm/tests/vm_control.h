// Test support inside the tablet VM: the control line to the host (vm/run.sh)
// and the exchange folder the host shares (/vm-out).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace corvane::vm {

// The guest's init exports these; outside the VM they are not set.
inline bool in_vm() {
    return getenv("CORVANE_VM") != nullptr;
}
inline std::string out_dir() {
    const char* d = getenv("CORVANE_VM_OUT");
    return d ? d : "/vm-out";
}

inline double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Sends one command line to the host and returns its one-line answer ("ok"
// when done), or "" when none came within timeout_ms.
inline std::string host_command(const std::string& command, int timeout_ms = 10000) {
    const char* path = getenv("CORVANE_VM_CONTROL");
    int fd = open(path ? path : "/dev/ttyS1", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string line = command + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return "";
        }
        done += size_t(n);
    }
    std::string answer;
    const double end = now_ms() + timeout_ms;
    for (;;) {
        double left = end - now_ms();
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, int(left) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            close(fd);
            return answer;
        }
        if (c != '\r') answer += c;
    }
    close(fd);
    return "";
}

// Waits until path exists (want true) or is gone (want false).
inline bool wait_path(const std::string& path, bool want, int timeout_ms = 10000) {
    const double end = now_ms() + timeout_ms;
    for (;;) {
        struct stat st;
        if ((stat(path.c_str(), &st) == 0) == want) return true;
        if (now_ms() > end) return false;
        usleep(10000);
    }
}

}  // namespace corvane::vm
