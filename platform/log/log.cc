// Stand-in for the platform log library. Each call becomes one line
// "P/tag: message" where P is the priority letter logcat shows (E for 6).
// The line goes to the file named by CORVANE_LOG_FILE (appended, so several
// processes and threads can share it) or to standard error. The message keeps
// its own trailing line break; one is added only when it has none.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

char priority_letter(int prio) {
    static const char letters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? letters[prio] : '?';
}

// One write per line so concurrent writers never interleave within a line.
void write_all(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_write(int prio, const char* tag,
                                                                          const char* text) {
    std::string line;
    line += priority_letter(prio);
    line += '/';
    line += tag ? tag : "";
    line += ": ";
    line += text ? text : "";
    if (line.back() != '\n') line += '\n';

    const char* path = getenv("CORVANE_LOG_FILE");
    if (path && *path) {
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            write_all(fd, line);
            close(fd);
            return 1;
        }
    }
    write_all(STDERR_FILENO, line);
    return 1;
}

extern "C" __attribute__((visibility("default"))) int __android_log_vprint(int prio,
                                                                           const char* tag,
                                                                           const char* fmt,
                                                                           va_list ap) {
    if (!fmt) return __android_log_write(prio, tag, "");
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return __android_log_write(prio, tag, buf);
}

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                                          const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}
