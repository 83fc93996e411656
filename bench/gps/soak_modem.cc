/*
 * Runs modem_sim as a child process joined by two pipes, reads from its start-up lines where its
 * data and AT terminals are, and bind-mounts those terminals onto the two fixed port paths. Every
 * later request is one text line written to the child's stdin; command then reads the child's
 * stdout through read_line's buffer, skipping lines until one starts with the expected reply.
 * remove undoes it all in order: the mounts and nodes go first, then the pipes, whose closed input
 * makes the child quit, then a wait for the child.
 */
#include "soak_modem.h"

#include <corvane/sim/line_escape.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace soak {

namespace {

const char* const kPorts[] = {"/dev/ttyUSB3", "/dev/ttyUSB4"};
constexpr int kReplyMs = 20000;  // generous: a loaded machine, sanitizers

void detach(const char* path) {
    // Bind mounts can stack on one path, so unmounting repeats until umount2 fails and nothing is
    // left mounted; MNT_DETACH lets it succeed even while the port is held open.
    while (umount2(path, MNT_DETACH) == 0) {
    }
}

// The device node appears, as the device manager makes it.
bool put_port(const std::string& terminal, const char* path, std::string* error) {
    // A bind mount needs an existing file as its target, so an empty node is made first and its
    // descriptor closed at once; a node already there is reused.
    int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    if (fd < 0 || mount(terminal.c_str(), path, nullptr, MS_BIND, nullptr) != 0) {
        *error = std::string("cannot put the port at ") + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

void clear_port_paths() {
    for (const char* path : kPorts) {
        detach(path);
        unlink(path);
    }
}

bool Modem::plug_in(const std::string& modem_sim, std::string* error) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        close(to_child[0]);
        close(to_child[1]);
        return false;
    }
    pid_ = fork();
    // The pipe ends become the child's stdin and stdout, and the O_CLOEXEC originals close at
    // exec; if exec fails, the child's exit closes its stdout, so read_line sees end of file and
    // plug_in reports that modem_sim did not start.
    if (pid_ == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        execl(modem_sim.c_str(), modem_sim.c_str(), "--builtin", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent drops the child's ends so that end of file on out_ comes as soon as the child
    // dies; the descriptors are stored before the fork check so that remove closes them.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    if (pid_ < 0) {
        *error = std::string("fork: ") + strerror(errno);
        remove();
        return false;
    }
    std::string line, ports[2];
    // "data X" names the NMEA terminal and "at X" the AT terminal; a timeout or end of file stops
    // the loop with line not "ready".
    while (read_line(&line, kReplyMs) && line != "ready") {
        if (line.rfind("data ", 0) == 0) ports[0] = line.substr(5);
        if (line.rfind("at ", 0) == 0) ports[1] = line.substr(3);
    }
    if (line != "ready" || ports[0].empty() || ports[1].empty()) {
        *error = "modem_sim did not start";
        remove();
        return false;
    }
    // Index 0, the data terminal, goes to /dev/ttyUSB3 and index 1, the AT terminal, to
    // /dev/ttyUSB4.
    for (int i = 0; i < 2; i++) {
        if (!put_port(ports[i], kPorts[i], error)) {
            remove();
            return false;
        }
    }
    // Kept so that restore_at_port can bind the same terminal again after remove_at_port.
    at_port_ = ports[1];
    at_present_ = true;
    return true;
}

void Modem::remove_at_port() {
    detach(kPorts[1]);
    unlink(kPorts[1]);
    at_present_ = false;
}

bool Modem::restore_at_port(std::string* error) {
    if (at_present_) return true;
    at_present_ = put_port(at_port_, kPorts[1], error);
    return at_present_;
}

void Modem::remove() {
    clear_port_paths();
    if (in_ >= 0) close(in_);  // end of input: modem_sim quits
    if (out_ >= 0) close(out_);
    in_ = out_ = -1;
    if (pid_ > 0) {
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    at_present_ = false;
    // Drops any partial line left by this child so it cannot prefix the next child's first line.
    buffer_.clear();
}

bool Modem::send(const std::string& bytes) {
    // The bytes are escaped so they fit on one command line.
    return command("send " + corvane::sim::escape(bytes), "sent ", nullptr);
}

bool Modem::hang_up() {
    return command("hangup", "hung up", nullptr);
}

bool Modem::command(const std::string& line, const std::string& reply, std::string* answer) {
    if (in_ < 0) return false;
    const std::string text = line + "\n";
    // Loops because write may take only part of the line.
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    // Other lines (what the module wrote to the AT port) are passed over.
    std::string got;
    // Each read_line waits up to kReplyMs afresh, so lines that keep arriving can stretch the
    // whole wait beyond it.
    while (read_line(&got, kReplyMs)) {
        if (got.rfind(reply, 0) == 0) {
            if (answer) *answer = got;
            return true;
        }
    }
    return false;
}

bool Modem::read_line(std::string* line, int timeout_ms) {
    for (;;) {
        // A complete line already buffered is returned without polling.
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        pollfd p = {out_, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        // Zero is the poll timeout; a read of zero bytes means the child closed its stdout.
        if (r <= 0) return false;
        char chunk[4096];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer_.append(chunk, size_t(n));
    }
}

}  // namespace soak
