#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace corvane::gps_output {

namespace {

std::string reason(int err) {
    char buf[128];
    // The GNU strerror_r may return a static text instead of filling buf.
    return strerror_r(err, buf, sizeof buf);
}

}  // namespace

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
}

bool OutputFile::open(const std::string& path, std::string* error) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    path_ = path;
    if (path.empty()) {
        *error = "cannot write an empty file name";
        return false;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + reason(errno);
        return false;
    }
    fd_ = fd;
    return true;
}

bool OutputFile::write_and_close(const std::string& text, std::string* error) {
    if (fd_ < 0) {
        *error = "cannot write " + (path_.empty() ? std::string("a file never opened") : path_);
        return false;
    }
    int err = 0;
    for (size_t done = 0; done < text.size() && err == 0;) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            err = errno;
        else if (n == 0)
            err = EIO;
    }
    // close is not retried: on Linux the descriptor is gone even when it
    // fails, but its error (a late write-back failure) still counts.
    if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
    fd_ = -1;
    if (err != 0) {
        *error = "cannot write " + path_ + ": " + reason(err);
        return false;
    }
    return true;
}

}  // namespace corvane::gps_output
