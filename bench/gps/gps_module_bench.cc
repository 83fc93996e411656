// bench_gps_module: two figures of the GPS module running as on the tablet.
//
//   bench_gps_module cpu [--seconds N]      CPU time per hour of a 1 Hz stream
//   bench_gps_module latency [--fixes N]    last byte of an epoch -> location_cb
//   bench_gps_module instructions [--seconds N]
//                                           the module's instructions per delivered fix
//
// "cpu" replays the built-in track at 1 epoch per second during a session
// for N seconds (default 60) and scales the process's CPU time (the module's
// threads plus the harness's callbacks) to one hour, after subtracting an
// idle run of the same length with the modem silent.
// "latency" replays at 10 epochs per second with a 100 ms fix interval and
// reports the median and 99th percentile of the delay from the simulated
// modem finishing the write of an epoch to location_cb receiving its fix.
// "instructions" runs the harness under callgrind, replays the built-in
// track at 1 epoch per second with a 1 s interval for N seconds (default
// 120), and counts the instructions run in the module's own code only
// (collection is switched on in the module's thread bodies and off again in
// every callback and thread request it makes to the platform), per
// delivered fix: the reader thread's reading, its parsing (the NMEA
// reader), the timer thread and the delivery threads' module side.
#include <corvane/testing/process.h>
#include <corvane/testing/sandbox.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nmea_reader.h"
#include "track.h"

using namespace corvane::testing;

namespace {

const int kWaitMs = 30000;

struct Child {
    Process p;
    size_t mark = 0;
    Child(const Argv& argv, const Process::Options& opt) : p(argv, opt) {}

    // The next whole line at or after the mark that starts with prefix.
    bool next(const std::string& prefix, std::string* line, int timeout_ms = kWaitMs) {
        bool ok = p.wait_until(
            [&](const std::string& out, const std::string&) { return find(out, prefix, line); },
            timeout_ms);
        return ok;
    }
    bool find(const std::string& out, const std::string& prefix, std::string* line) {
        for (size_t pos = mark; pos < out.size();) {
            size_t nl = out.find('\n', pos);
            if (nl == std::string::npos) return false;
            if (out.compare(pos, prefix.size(), prefix) == 0) {
                if (line) *line = out.substr(pos, nl - pos);
                mark = nl + 1;
                return true;
            }
            pos = nl + 1;
        }
        return false;
    }
    std::string command(const std::string& cmd, const std::string& reply,
                        int timeout_ms = kWaitMs) {
        p.write_stdin(cmd + "\n");
        std::string line;
        if (!next(reply, &line, timeout_ms)) {
            fprintf(stderr, "bench: no answer to %s\n%s\n", cmd.c_str(), p.err().c_str());
            exit(1);
        }
        return line;
    }
};

double value_of(const std::string& line, const std::string& key) {
    size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? 0 : strtod(line.c_str() + at + key.size() + 2, nullptr);
}

struct Rig {
    Child modem;
    std::string data, at;
    std::unique_ptr<Child> harness;

    explicit Rig(const Argv& modem_args, const Argv& wrapper = {})
        : modem(target([&] {
                    Argv a{binary_dir() + "/sim/modem/modem_sim"};
                    a.insert(a.end(), modem_args.begin(), modem_args.end());
                    return a;
                }()),
                {}) {
        std::string line;
        if (!modem.next("data ", &line)) fail("modem_sim did not start");
        data = line.substr(5);
        modem.next("at ", &line);
        at = line.substr(3);
        modem.next("ready", &line);
        Process::Options opt;
        opt.env = {{"CORVANE_HW_PATH", binary_dir() + "/hw"}};
        Argv command = wrapper;
        command.push_back(binary_dir() + "/sim/location_service/gps_harness");
        command.push_back("--no-nmea");
        harness = std::make_unique<Child>(
            sandbox_argv({{data, "/dev/ttyUSB3"}, {at, "/dev/ttyUSB4"}}, {}, target(command)), opt);
        if (!harness->next("ready", &line)) fail("gps_harness did not start: " + harness->p.err());
    }
    [[noreturn]] static void fail(const std::string& why) {
        fprintf(stderr, "bench: %s\n", why.c_str());
        exit(1);
    }
    double cpu_ms() {
        std::string line = harness->command("cpu", "cpu ");
        return value_of(line, "user_ms") + value_of(line, "sys_ms");
    }
};

// CPU of a session of `seconds` with the modem playing (or silent).
double session_cpu_ms(int seconds, bool playing) {
    Rig rig({"--builtin", "--rate", "1", "--loop"});
    rig.harness->command("init", "init -> 0");
    rig.harness->command("interval 1000", "set_position_mode -> 0");
    rig.harness->command("start", "start -> 0");
    if (playing) rig.modem.command("play", "playing");
    double before = rig.cpu_ms();
    rig.harness->command("sleep " + std::to_string(seconds * 1000), "slept",
                         seconds * 1000 + kWaitMs);
    double after = rig.cpu_ms();
    rig.harness->command("cleanup", "cleanup done");
    return after - before;
}

int cpu(int seconds) {
    double busy = session_cpu_ms(seconds, true);
    double idle = session_cpu_ms(seconds, false);
    const double scale = 3600.0 / seconds;
    printf("session of %d s at 1 Hz: %.1f ms CPU (idle session: %.1f ms)\n", seconds, busy, idle);
    printf("CPU per hour of a 1 Hz stream: %.2f s (%.2f s above an idle session)\n",
           busy * scale / 1000, (busy - idle) * scale / 1000);
    return 0;
}

// The location time stamp each epoch of the built-in track produces.
std::vector<long long> epoch_times(const corvane::modem::Track& track) {
    std::vector<long long> times;
    NmeaReaderState reader;
    nmea_reader_reset(&reader);
    for (const std::string& e : track.epochs) {
        nmea_reader_feed(&reader, e.data(), e.size());
        times.push_back(reader.location.timestamp);
    }
    return times;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

int latency(int fixes) {
    corvane::modem::Track track;
    std::string error;
    if (!corvane::modem::load_track(CORVANE_SOURCE_DIR "/sim/tracks/builtin.nmea", &track, &error))
        Rig::fail(error);
    const std::vector<long long> times = epoch_times(track);

    Rig rig({"--builtin", "--rate", "10", "--loop", "--trace"});
    rig.harness->command("init", "init -> 0");
    rig.harness->command("interval 100", "set_position_mode -> 0");
    rig.harness->command("start", "start -> 0");
    rig.modem.command("play", "playing");

    // Epoch write times by the time stamp they produce (latest write wins:
    // the track loops).
    std::map<long long, double> written;
    std::vector<double> delays;
    std::string line;
    while (int(delays.size()) < fixes) {
        if (!rig.harness->next("location ", &line)) Rig::fail("no fix arrived");
        const double got_at = value_of(line, "at");
        const long long ts = (long long)value_of(line, "time");
        // Bring in every epoch the modem reported as written so far.
        int looks = 0;
        rig.modem.p.wait_until([&](const std::string&, const std::string&) { return looks++ > 0; },
                               5);
        std::string e;
        while (rig.modem.find(rig.modem.p.out(), "epoch ", &e)) {
            long n = strtol(e.c_str() + 6, nullptr, 10);
            written[times[size_t(n) % times.size()]] = value_of(e, "at");
        }
        auto it = written.find(ts);
        if (it == written.end() || it->second > got_at) continue;  // not matched
        delays.push_back(got_at - it->second);
    }
    rig.harness->command("cleanup", "cleanup done");
    printf("fixes: %zu at a 100 ms interval, epochs at 10 Hz\n", delays.size());
    printf(
        "delay from the epoch's last byte to location_cb: median %.1f ms, p99 %.1f ms, "
        "max %.1f ms\n",
        percentile(delays, 0.5), percentile(delays, 0.99),
        *std::max_element(delays.begin(), delays.end()));
    return 0;
}

// Which part of the module a function of it works for: the reader
// thread's reading (and its other work), its parsing (the NMEA reader), the
// timer thread, the delivery threads, or the platform's own calls (init,
// start, stop, cleanup), which are no fix's cost. Two small helpers serve
// both the reader and the timer: their cost is shared out by their calls.
enum Part { kReading, kParsing, kTimer, kDelivery, kInterface, kShared, kParts };

Part part_of(const std::string& file, std::string function) {
    if (file.find("gps/nmea/") != std::string::npos) return kParsing;
    const std::string anon = "(anonymous namespace)::";
    if (function.rfind(anon, 0) == 0) function.erase(0, anon.size());
    function = function.substr(0, function.find('('));
    if (function == "hand_over" || function == "gps_sem_wait") return kShared;
    if (function == "gps_timer_thread" || function == "pause_one_interval" ||
        function == "SessionPause::wait")
        return kTimer;
    if (function.size() > 10 && function.compare(function.size() - 10, 10, "_thread_cb") == 0)
        return kDelivery;
    if (function == "report_capabilities") return kDelivery;
    static const char* const kInterfaceFunctions[] = {"gps_init",
                                                      "gps_start",
                                                      "gps_stop",
                                                      "gps_cleanup",
                                                      "gps_set_position_mode",
                                                      "gps_inject_time",
                                                      "gps_inject_location",
                                                      "gps_delete_aiding_data",
                                                      "gps_get_extension",
                                                      "gps_get_hardware_interface",
                                                      "open_gps",
                                                      "gps_state_done",
                                                      "send_command",
                                                      "send_quit",
                                                      "close_descriptor",
                                                      "modem_send_start_sequence",
                                                      "modem_send_end",
                                                      "serial_write",
                                                      "open_serialport",
                                                      "make_raw_line",
                                                      "xtra_init",
                                                      "agps_init"};
    for (const char* f : kInterfaceFunctions)
        if (function == f) return kInterface;
    return kReading;
}

// The module's own instructions (its functions' own costs, not what they
// call in the C library or the platform) by part, from callgrind_annotate's
// caller tree: lines "1,234 (5.6%)  < file:caller (3x) [object]" above
// each "1,234 (5.6%)  *  file:function [object]".
std::vector<double> module_costs(const std::string& out_file) {
    std::vector<double> cost(kParts, 0);
    const std::string command =
        "callgrind_annotate --inclusive=no --tree=caller --threshold=100 " + out_file;
    FILE* p = popen(command.c_str(), "r");
    if (!p) Rig::fail("cannot run callgrind_annotate");
    std::vector<std::pair<Part, double>> callers;
    char line[8192];
    while (fgets(line, sizeof line, p)) {
        const std::string text = line;
        const size_t object = text.rfind(" [");
        std::string number;
        size_t i = text.find_first_not_of(' ');
        for (; i < text.size() && (isdigit(static_cast<unsigned char>(text[i])) || text[i] == ',');
             i++)
            if (text[i] != ',') number += text[i];
        const size_t caller = text.find("  < ");
        const size_t callee = text.find("  *  ");
        if (number.empty() || object == std::string::npos ||
            (caller == std::string::npos && callee == std::string::npos)) {
            callers.clear();
            continue;
        }
        const bool in_module = text.find("gps.corvane.so]", object) != std::string::npos;
        const size_t name_at = caller != std::string::npos ? caller + 4 : callee + 5;
        std::string name = text.substr(name_at, object - name_at);
        const size_t colon = name.find(':');
        const std::string file = name.substr(0, colon);
        name = name.substr(colon + 1);
        if (caller != std::string::npos) {
            // "function (3x)": the calls made from that caller.
            const size_t count_at = name.rfind(" (");
            const double calls = strtod(name.c_str() + count_at + 2, nullptr);
            name = name.substr(0, count_at);
            callers.push_back({in_module ? part_of(file, name) : kInterface, calls});
            continue;
        }
        if (in_module) {
            const double self = strtod(number.c_str(), nullptr);
            const Part part = part_of(file, name);
            if (part != kShared) {
                cost[part] += self;
            } else {
                double calls = 0;
                for (auto& [from, n] : callers) calls += n;
                for (auto& [from, n] : callers)
                    cost[from == kShared ? kReading : from] += calls > 0 ? self * n / calls : 0;
            }
        }
        callers.clear();
    }
    pclose(p);
    return cost;
}

int instructions(int seconds) {
    char dir[] = "/tmp/bench_gps_module.XXXXXX";
    if (!mkdtemp(dir)) Rig::fail("cannot make a folder for callgrind's output");
    const std::string out_file = std::string(dir) + "/callgrind.out";
    Rig rig({"--builtin", "--rate", "1", "--loop"},
            {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file});
    rig.harness->command("init", "init -> 0");
    rig.harness->command("interval 1000", "set_position_mode -> 0");
    rig.harness->command("start", "start -> 0");
    rig.modem.command("play", "playing");
    rig.harness->command("sleep " + std::to_string(seconds * 1000), "slept",
                         seconds * 1000 + kWaitMs);
    rig.harness->command("stop", "stop -> 0");
    rig.harness->command("cleanup", "cleanup done");
    int fixes = 0;
    std::string line;
    rig.harness->mark = 0;
    while (rig.harness->find(rig.harness->p.out(), "location ", &line)) fixes++;
    rig.harness->p.write_stdin("quit\n");
    rig.harness->p.wait_until([](const std::string&, const std::string&) { return false; },
                              kWaitMs);
    rig.harness.reset();
    if (fixes == 0) Rig::fail("no fix was delivered");

    const std::vector<double> c = module_costs(out_file);
    unlink(out_file.c_str());
    rmdir(dir);
    const double total = c[kReading] + c[kParsing] + c[kTimer] + c[kDelivery];
    printf("fixes delivered: %d in %d s at 1 Hz\n", fixes, seconds);
    printf(
        "module instructions per fix: %.0f (reading %.0f, parsing %.0f, timer %.0f, "
        "delivery threads %.0f); the platform's calls into it, once per run: %.0f\n",
        total / fixes, c[kReading] / fixes, c[kParsing] / fixes, c[kTimer] / fixes,
        c[kDelivery] / fixes, c[kInterface]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const SandboxState& sandbox = sandbox_state();
    if (!sandbox.ready) {
        fprintf(stderr, "bench: %s\n", sandbox.why.c_str());
        return sandbox.may_skip ? 77 : 1;
    }
    std::string what = argc > 1 ? argv[1] : "";
    long n = argc > 3 ? strtol(argv[3], nullptr, 10) : 0;
    if (what == "cpu") return cpu(n > 0 ? int(n) : 60);
    if (what == "latency") return latency(n > 0 ? int(n) : 1000);
    if (what == "instructions") return instructions(n > 0 ? int(n) : 120);
    fprintf(stderr,
            "usage: bench_gps_module cpu [--seconds N] | latency [--fixes N] | instructions "
            "[--seconds N]\n");
    return 2;
}
