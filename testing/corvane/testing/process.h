// Test support: start the built programs (under the target emulator when the
// build is cross-compiled), feed them, read what they print and reap them.
// Header-only; used by black-box tests only, never by a deliverable.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

using Argv = std::vector<std::string>;

// The emulator words that must run a target binary ("qemu-i386" for the
// 32-bit build, nothing natively).
inline Argv emulator() {
    Argv words;
    std::istringstream in(CORVANE_TEST_EMULATOR);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// argv with the emulator put in front; use it for every built binary.
inline Argv target(Argv argv) {
    Argv full = emulator();
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

inline bool is_emulated() {
    return !emulator().empty();
}

inline std::string binary_dir() {
    return CORVANE_BINARY_DIR;
}
inline std::string source_dir() {
    return CORVANE_SOURCE_DIR;
}

// A running child in its own process group, with pipes on its standard
// streams. The destructor kills the group and reaps the child, so a failing
// assertion never leaves a process behind.
class Process {
  public:
    struct Options {
        std::vector<std::pair<std::string, std::string>> env;  // added or replaced
        std::vector<std::string> unset_env;
        bool pipe_stdin = true;
    };

    explicit Process(const Argv& argv) : Process(argv, Options{}) {}
    Process(const Argv& argv, const Options& opt) { start(argv, opt); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int st;
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
        }
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
    }

    pid_t pid() const { return pid_; }

    // Writes s to the child's standard input; false when not all of it got
    // there (the child closed its end or is gone). A write into a pipe nobody
    // reads raises SIGPIPE, which would end the whole test binary and lose
    // its report: it is blocked on this thread for the call, and the one the
    // write raised is taken off again before the old mask returns.
    bool write_stdin(const std::string& s) {
        sigset_t pipe_signal, old_mask, pending;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
        sigpending(&pending);
        const bool pending_before = sigismember(&pending, SIGPIPE);
        size_t done = 0;
        bool broken_pipe = false;
        while (done < s.size()) {
            ssize_t n = ::write(in_, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken_pipe = n < 0 && errno == EPIPE;
                break;
            }
            done += size_t(n);
        }
        if (broken_pipe && !pending_before) {
            const timespec now = {0, 0};
            while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        return done == s.size();
    }
    void close_stdin() { close_fd(in_); }

    void signal(int sig) { ::kill(pid_, sig); }

    // Reads until pred(stdout, stderr) holds or the time runs out.
    bool wait_until(const std::function<bool(const std::string&, const std::string&)>& pred,
                    int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred(out_text_, err_text_)) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0) return false;
            if (!pump(left)) return pred(out_text_, err_text_);
        }
        return true;
    }
    bool wait_for_stdout(const std::string& needle, int timeout_ms = 10000) {
        return wait_until([&](const std::string& o,
                              const std::string&) { return o.find(needle) != std::string::npos; },
                          timeout_ms);
    }
    bool wait_for_stderr(const std::string& needle, int timeout_ms = 10000) {
        return wait_until([&](const std::string&,
                              const std::string& e) { return e.find(needle) != std::string::npos; },
                          timeout_ms);
    }

    // Waits for the child to end, draining its output. Returns the raw wait
    // status, or -1 if it did not end in time (it is then still running).
    int wait(int timeout_ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int st;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                status_ = st;
                while (pump(0)) {
                }
                return st;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count());
            if (left <= 0) return -1;
            if (!pump(left < 20 ? left : 20)) ::usleep(5000);
        }
    }
    bool running() {
        if (reaped_) return false;
        int st;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            status_ = st;
            return false;
        }
        return true;
    }

    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }
    int status() const { return status_; }

  private:
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void start(const Argv& argv, const Options& opt) {
        if (argv.empty()) throw std::runtime_error("empty argv");
        // Everything the child needs is built before the pipes (so nothing
        // can throw while they are open) and before fork: after it, only
        // async-signal-safe calls.
        std::vector<std::string> env_store;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            std::string key = kv.substr(0, kv.find('='));
            bool drop = false;
            for (auto& u : opt.unset_env) drop |= (u == key);
            for (auto& p : opt.env) drop |= (p.first == key);
            if (!drop) env_store.push_back(kv);
        }
        for (auto& p : opt.env) env_store.push_back(p.first + "=" + p.second);
        std::vector<char*> envp, args;
        for (auto& s : env_store) envp.push_back(const_cast<char*>(s.c_str()));
        envp.push_back(nullptr);
        for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1};
        int devnull = -1;
        auto fail = [&](const char* what) {
            for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1], devnull})
                if (fd >= 0) ::close(fd);
            throw std::runtime_error(what);
        };
        if (opt.pipe_stdin && ::pipe2(pin, O_CLOEXEC) != 0) fail("pipe");
        if (::pipe2(pout, O_CLOEXEC) != 0 || ::pipe2(perr, O_CLOEXEC) != 0) fail("pipe");
        devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

        pid_ = ::fork();
        if (pid_ < 0) fail("fork");
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(opt.pipe_stdin ? pin[0] : devnull, 0);
            ::dup2(pout[1], 1);
            ::dup2(perr[1], 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execvpe(args[0], args.data(), envp.data());
            const char msg[] = "exec failed\n";
            ssize_t ignored = ::write(2, msg, sizeof msg - 1);
            (void)ignored;
            ::_exit(127);
        }
        if (devnull >= 0) ::close(devnull);
        ::setpgid(pid_, pid_);
        if (opt.pipe_stdin) {
            ::close(pin[0]);
            in_ = pin[1];
        }
        ::close(pout[1]);
        ::close(perr[1]);
        out_ = pout[0];
        err_ = perr[0];
    }

    // Reads what is ready within timeout_ms; false once both pipes are shut.
    bool pump(int timeout_ms) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        int n = ::poll(fds, 2, timeout_ms);
        if (n <= 0) return n == 0 ? true : errno == EINTR;
        read_one(fds[0], out_, out_text_);
        read_one(fds[1], err_, err_text_);
        return out_ >= 0 || err_ >= 0;
    }
    static void read_one(const pollfd& p, int& fd, std::string& text) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            close_fd(fd);
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    std::string out_text_, err_text_;
};

struct Result {
    int status = -1;  // raw wait status; -1 when it timed out
    std::string out, err;
    bool exited() const { return status >= 0 && WIFEXITED(status); }
    int exit_code() const { return exited() ? WEXITSTATUS(status) : -1; }
};

// Runs argv to completion with the given standard input.
inline Result run(const Argv& argv, const std::string& input = "", int timeout_ms = 20000,
                  const Process::Options& opt = {}) {
    Process p(argv, opt);
    p.write_stdin(input);
    p.close_stdin();
    Result r;
    r.status = p.wait(timeout_ms);
    r.out = p.out();
    r.err = p.err();
    return r;
}

// A temporary folder removed with everything in it at scope exit.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = "/tmp/corvane-test-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        int ignored = ::system(cmd.c_str());
        (void)ignored;
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    return text;
}

}  // namespace corvane::testing
