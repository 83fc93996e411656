// Test support for the agent: a private system-like bus (Debian's
// dbus-daemon with our config, on a socket in a temporary folder), the
// Bluetooth daemon simulator on it, and the agent started against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/testing/process.h"

namespace agent_test {

using corvane::testing::Argv;
using corvane::testing::Process;

// Generous: under qemu on a loaded machine start-up takes a while.
constexpr int kWaitMs = 30000;

inline Argv with_runner(Argv runner, const Argv& argv) {
    runner.insert(runner.end(), argv.begin(), argv.end());
    return runner;
}

// dbus-daemon is the host's own binary, so it is never run under the
// target's emulator.
class PrivateBus {
  public:
    // The bus that lets everyone do anything (sim/kestrum/private-bus.conf).
    PrivateBus() : PrivateBus(corvane::testing::source_dir() + "/sim/kestrum/private-bus.conf") {}

    // A bus with the given configuration. Its pid file, if it names one,
    // is not written: that is the host's own bus's.
    explicit PrivateBus(const std::string& config_file) {
        daemon_ = std::make_unique<Process>(Argv{"dbus-daemon", "--config-file=" + config_file,
                                                 "--address=unix:path=" + dir_.file("bus"),
                                                 "--nofork", "--nopidfile", "--print-address=1"});
        if (!daemon_->wait_for_stdout("\n", kWaitMs))
            throw std::runtime_error("dbus-daemon did not start: " + daemon_->err());
        address_ = daemon_->out().substr(0, daemon_->out().find('\n'));
    }

    // Lets clients running as other users reach the socket (its folder is
    // the owner's alone), so that the bus's policy decides instead.
    bool open_to_every_user() const {
        return chmod(dir_.path().c_str(), 0755) == 0 && chmod(dir_.file("bus").c_str(), 0777) == 0;
    }

    // The bus going away at once, as when the system bus daemon dies. (A
    // daemon stopped by SIGTERM may first tell the agent that other
    // clients left, which would make the outcome depend on its order.)
    void stop() {
        daemon_->signal(SIGKILL);
        daemon_->wait(kWaitMs);
    }

    const std::string& address() const { return address_; }
    Process::Options env() const { return {{{"DBUS_SYSTEM_BUS_ADDRESS", address_}}, {}, true}; }
    std::string dir_file(const std::string& name) const { return dir_.file(name); }

  private:
    corvane::testing::TempDir dir_;
    std::unique_ptr<Process> daemon_;
    std::string address_;
};

// The simulator process; reads its report lines in order. As the daemon it
// owns "org.kestrum"; as a stranger it is any other client of the bus.
class Sim {
  public:
    enum class Role { Daemon, Stranger };

    // runner: words put before the simulator's command line (say, to run it
    // as another user).
    explicit Sim(const PrivateBus& bus, Role role = Role::Daemon, const Argv& runner = {})
        : proc_(with_runner(runner, corvane::testing::target(sim_argv(role))), bus.env()) {
        std::string ready = next_line("ready ");
        if (ready.empty()) throw std::runtime_error("kestrum-sim did not start: " + proc_.err());
        unique_name_ = ready.substr(6);
    }

    // The connection's own unique name on the bus, e.g. ":1.3".
    const std::string& unique_name() const { return unique_name_; }

    // A stranger takes the agent that the daemon knows (after the agent
    // registered or asked for a pairing) as its "@agent" and "@path".
    bool aim_at_agent_of(Sim& daemon) {
        std::string who = daemon.command("who", "agent ");
        return !who.empty() && !command("aim " + who.substr(6), "ok aim").empty();
    }

    void send(const std::string& command) { proc_.write_stdin(command + "\n"); }

    // Sends a command and returns its one-line acknowledgement.
    std::string command(const std::string& command, const std::string& ack) {
        send(command);
        return next_line(ack);
    }

    // The next line (after the last one returned) that begins with prefix;
    // lines skipped on the way stay readable through lines(). Empty when none
    // arrives in time.
    std::string next_line(const std::string& prefix, int timeout_ms = kWaitMs) {
        return next_line_of({prefix}, timeout_ms);
    }

    // Calls an agent method ("@agent @path Method args...") and returns the
    // report of its outcome without the call number: "reply <Method> ..." or
    // "error <Method> <ErrorName> <text>".
    std::string call(const std::string& words) {
        send("call " + words);
        std::string sent = next_line("sent ");
        if (sent.empty()) return "no call sent: " + proc_.out();
        std::string id = sent.substr(5, sent.find(' ', 5) - 5);
        std::string reply = next_line_of({"reply " + id + " ", "error " + id + " "});
        if (reply.empty()) return "no answer";
        return reply.substr(0, reply.find(' ')) + reply.substr(reply.find(' ', 6));
    }

    // Round trip to the agent through libdbus's own Peer.Ping: once it is
    // answered the agent is inside its main loop, with its signal handlers
    // and its watch on the daemon's name in place.
    bool ping_agent() {
        return call("--iface=org.freedesktop.DBus.Peer @agent / Ping") == "reply Ping";
    }

    // Waits for the agent to register or to ask for a pairing (the call
    // that tells the simulator who "@agent" is), then until it serves calls.
    bool agent_serving() {
        if (next_line_of({"recv RegisterAgent ", "recv CreatePairedDevice "}).empty()) return false;
        return ping_agent();
    }

    // Every "recv ..." line so far, in order. The simulator prints a call's
    // line before it answers, so a caller that has its answer (or has ended
    // after it) finds the line already in the pipe.
    std::vector<std::string> received() {
        proc_.wait_until([](const std::string&, const std::string&) { return false; }, 100);
        std::vector<std::string> lines;
        const std::string& out = proc_.out();
        for (size_t pos = 0; pos < out.size();) {
            size_t nl = out.find('\n', pos);
            if (nl == std::string::npos) break;
            if (out.compare(pos, 5, "recv ") == 0) lines.push_back(out.substr(pos, nl - pos));
            pos = nl + 1;
        }
        return lines;
    }

    Process& process() { return proc_; }

  private:
    // The next line that begins with any of the prefixes.
    std::string next_line_of(const std::vector<std::string>& prefixes, int timeout_ms = kWaitMs) {
        std::string found;
        proc_.wait_until(
            [&](const std::string& out, const std::string&) {
                for (size_t pos = cursor_; pos < out.size();) {
                    size_t nl = out.find('\n', pos);
                    if (nl == std::string::npos) return false;
                    for (const std::string& p : prefixes) {
                        if (out.compare(pos, p.size(), p) == 0) {
                            found = out.substr(pos, nl - pos);
                            cursor_ = nl + 1;
                            return true;
                        }
                    }
                    pos = nl + 1;
                }
                return false;
            },
            timeout_ms);
        return found;
    }

    static Argv sim_argv(Role role) {
        Argv argv{corvane::testing::binary_dir() + "/sim/kestrum/kestrum-sim"};
        if (role == Role::Stranger) argv.push_back("--stranger");
        return argv;
    }

    Process proc_;
    size_t cursor_ = 0;
    std::string unique_name_;
};

inline std::unique_ptr<Process> start_agent(const PrivateBus& bus, const Argv& args,
                                            const Argv& runner = {}) {
    Argv argv{corvane::testing::binary_dir() + "/agent/agent"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(with_runner(runner, corvane::testing::target(argv)),
                                     bus.env());
}

// Exit status of a process that must end on its own, or -1.
inline int exit_status(Process& p) {
    int st = p.wait(kWaitMs);
    if (st < 0 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

// Reads whatever the agent has already written. Its output for a call is
// written before its reply leaves, so once the reply has been seen this only
// collects bytes already in the pipe.
inline void collect_output(Process& p) {
    p.wait_until([](const std::string&, const std::string&) { return false; }, 100);
}

inline std::string default_agent_path(const Process& agent) {
    return "/org/kestrum/agent_" + std::to_string(agent.pid());
}

}  // namespace agent_test
