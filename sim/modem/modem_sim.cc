// modem_sim: the 3G modem's two serial ports on pseudo-terminals. The NMEA
// port replays a track at a chosen rate; the AT port records every byte the
// module writes. Driven by one-line commands on standard input.
//
//   modem_sim [--nmea FILE | --builtin] [--rate EPOCHS_PER_SECOND] [--loop]
//             [--autoplay] [--trace] [--at-log FILE] [--at-reply TEXT]
//
// Prints "data PATH", "at PATH" and "ready" first, then:
//   at-rx BYTES           bytes the module wrote to the AT port (escaped)
//   epoch N at=MS         (--trace) the last byte of epoch N was written
//   replay done           the track ended (without --loop)
// Commands: play, pause, send TEXT (\r \n \\ \xNN escapes), hangup,
//   termios data|at, quit. Each answers with one line.
#include <corvane/sim/line_escape.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "track.h"

using corvane::modem::Track;
using corvane::sim::escape;
using corvane::sim::unescape;

namespace {

void say(const std::string& line) {
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

double now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// One simulated serial port: the master end is ours; the slave end is what
// the module opens. We keep a slave descriptor open too, so the port stays
// up between the module's opens and closes.
struct Port {
    int master = -1;
    int slave = -1;
    std::string path;

    bool open_pty(std::string* error) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            *error = std::string("cannot make a pseudo-terminal: ") + strerror(errno);
            return false;
        }
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0) {
            *error = std::string("ptsname: ") + strerror(errno);
            return false;
        }
        path = name;
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            *error = "cannot open " + path + ": " + strerror(errno);
            return false;
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void close_all() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        master = slave = -1;
    }
};

struct Options {
    std::string nmea_path;
    double rate = 1.0;
    bool loop = false;
    bool autoplay = false;
    bool trace = false;
    std::string at_log;
    std::string at_reply;
};

class Modem {
  public:
    Modem(const Options& opt, Track track) : opt_(opt), track_(std::move(track)) {}

    int run() {
        std::string error;
        if (!data_.open_pty(&error) || !at_.open_pty(&error)) {
            fprintf(stderr, "modem_sim: %s\n", error.c_str());
            return 1;
        }
        if (!opt_.at_log.empty()) {
            at_log_ = open(opt_.at_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (at_log_ < 0) {
                fprintf(stderr, "modem_sim: cannot write %s: %s\n", opt_.at_log.c_str(),
                        strerror(errno));
                return 1;
            }
        }
        say("data " + data_.path);
        say("at " + at_.path);
        say("ready");
        if (opt_.autoplay) set_playing(true);
        while (!quit_) step();
        data_.close_all();
        at_.close_all();
        if (at_log_ >= 0) close(at_log_);
        return 0;
    }

  private:
    void set_playing(bool on) {
        playing_ = on && !track_.epochs.empty() && data_.master >= 0;
        next_due_ = now_ms();
    }

    int timeout_ms() const {
        if (!playing_ || !pending_.empty()) return -1;
        double left = next_due_ - now_ms();
        return left <= 0 ? 0 : int(left) + 1;
    }

    void step() {
        pollfd fds[3] = {{0, POLLIN, 0},
                         {data_.master, short(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0},
                         {at_.master, POLLIN, 0}};
        int n = poll(fds, 3, timeout_ms());
        if (n < 0 && errno != EINTR) {
            perror("modem_sim: poll");
            quit_ = true;
            return;
        }
        if (n > 0) {
            if (fds[0].revents) read_commands();
            if (fds[1].revents & POLLIN) drain_data_echo();
            if (fds[1].revents & POLLOUT) flush_pending();
            if (fds[2].revents & POLLIN) read_at();
        }
        if (playing_ && pending_.empty() && now_ms() >= next_due_) queue_epoch();
    }

    void queue_epoch() {
        pending_ = track_.epochs[next_epoch_];
        pending_epoch_ = epoch_count_++;
        if (++next_epoch_ == track_.epochs.size()) {
            next_epoch_ = 0;
            if (!opt_.loop) {
                playing_ = false;
                finished_ = true;
            }
        }
        // Keep to the rate, but never burst to catch up after a stall.
        double period = opt_.rate > 0 ? 1000.0 / opt_.rate : 0;
        next_due_ += period;
        if (next_due_ < now_ms() - 1000) next_due_ = now_ms();
        flush_pending();
    }

    void flush_pending() {
        if (data_.master < 0) {
            pending_.clear();
            return;
        }
        while (!pending_.empty()) {
            ssize_t n = write(data_.master, pending_.data(), pending_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // full: the rest goes when the port drains
            pending_.erase(0, size_t(n));
        }
        if (opt_.trace) {
            char line[64];
            snprintf(line, sizeof line, "epoch %ld at=%.3f", pending_epoch_, now_ms());
            say(line);
        }
        if (finished_) {
            finished_ = false;
            say("replay done");
        }
    }

    // Before the module turns echo off, our own writes come back; drop them.
    void drain_data_echo() {
        char buf[4096];
        ssize_t n = read(data_.master, buf, sizeof buf);
        if (n < 0 && errno == EIO) {
            // No slave end open any more: nothing to drain.
            return;
        }
    }

    void read_at() {
        char buf[4096];
        ssize_t n = read(at_.master, buf, sizeof buf);
        if (n <= 0) return;
        say("at-rx " + escape(std::string_view(buf, size_t(n))));
        if (at_log_ >= 0) {
            ssize_t ignored = write(at_log_, buf, size_t(n));
            (void)ignored;
        }
        if (opt_.at_reply.empty()) return;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\n') continue;
            std::string reply = unescape(opt_.at_reply);
            // The module never reads replies; drop what does not fit.
            ssize_t ignored = write(at_.master, reply.data(), reply.size());
            (void)ignored;
        }
    }

    void read_commands() {
        char buf[4096];
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            quit_ = true;
            return;
        }
        input_.append(buf, size_t(n));
        for (size_t nl; (nl = input_.find('\n')) != std::string::npos;) {
            std::string line = input_.substr(0, nl);
            input_.erase(0, nl + 1);
            command(line);
        }
    }

    void command(const std::string& line) {
        std::string cmd = line.substr(0, line.find(' '));
        std::string arg = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
        if (cmd == "play") {
            set_playing(true);
            say(playing_ ? "playing" : "cannot play");
        } else if (cmd == "pause") {
            set_playing(false);
            say("paused");
        } else if (cmd == "send") {
            std::string bytes = unescape(arg);
            pending_ += bytes;
            flush_pending();
            say("sent " + std::to_string(bytes.size()));
        } else if (cmd == "hangup") {
            // Closing the master hangs up every open descriptor of the port.
            playing_ = false;
            pending_.clear();
            data_.close_all();
            say("hung up");
        } else if (cmd == "termios") {
            say(termios_line(arg == "at" ? at_ : data_, arg));
        } else if (cmd == "quit") {
            quit_ = true;
        } else if (!cmd.empty()) {
            say("error: unknown command " + cmd);
        }
    }

    static std::string termios_line(const Port& port, const std::string& name) {
        struct termios t;
        if (port.slave < 0 || tcgetattr(port.slave, &t) != 0) return "termios " + name + " none";
        char line[128];
        snprintf(line, sizeof line, "termios %s iflag=0x%x oflag=0x%x lflag=0x%x", name.c_str(),
                 unsigned(t.c_iflag), unsigned(t.c_oflag), unsigned(t.c_lflag));
        return line;
    }

    Options opt_;
    Track track_;
    Port data_, at_;
    int at_log_ = -1;
    bool quit_ = false;
    bool playing_ = false;
    bool finished_ = false;
    double next_due_ = 0;
    size_t next_epoch_ = 0;
    long epoch_count_ = 0;
    long pending_epoch_ = -1;
    std::string pending_;
    std::string input_;
};

int usage() {
    fprintf(stderr,
            "usage: modem_sim [--nmea FILE | --builtin] [--rate EPOCHS_PER_SECOND] [--loop] "
            "[--autoplay] [--trace] [--at-log FILE] [--at-reply TEXT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    Options opt;
    opt.nmea_path = MODEM_BUILTIN_TRACK;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--nmea" && has_value) {
            opt.nmea_path = argv[++i];
        } else if (a == "--builtin") {
            opt.nmea_path = MODEM_BUILTIN_TRACK;
        } else if (a == "--rate" && has_value) {
            char* end = nullptr;
            opt.rate = strtod(argv[++i], &end);
            if (*end || !(opt.rate >= 0) || opt.rate > 100000) return usage();
        } else if (a == "--loop") {
            opt.loop = true;
        } else if (a == "--autoplay") {
            opt.autoplay = true;
        } else if (a == "--trace") {
            opt.trace = true;
        } else if (a == "--at-log" && has_value) {
            opt.at_log = argv[++i];
        } else if (a == "--at-reply" && has_value) {
            opt.at_reply = argv[++i];
        } else {
            return usage();
        }
    }
    Track track;
    std::string error;
    if (!corvane::modem::load_track(opt.nmea_path, &track, &error)) {
        fprintf(stderr, "modem_sim: %s\n", error.c_str());
        return 1;
    }
    return Modem(opt, std::move(track)).run();
}
