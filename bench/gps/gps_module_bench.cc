// bench_gps_module: two figures of the GPS module running as on the tablet.
//
//   bench_gps_module cpu [--seconds N]      CPU time per hour of a 1 Hz stream
//   bench_gps_module latency [--fixes N]    last byte of an epoch -> location_cb
//
// "cpu" replays the built-in track at 1 epoch per second during a session
// for N seconds (default 60) and scales the process's CPU time (the module's
// threads plus the harness's callbacks) to one hour, after subtracting an
// idle run of the same length with the modem silent.
// "latency" replays at 10 epochs per second with a 100 ms fix interval and
// reports the median and 99th percentile of the delay from the simulated
// modem finishing the write of an epoch to location_cb receiving its fix.
#include <corvane/testing/process.h>
#include <corvane/testing/sandbox.h>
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

    explicit Rig(const Argv& modem_args)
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
        harness = std::make_unique<Child>(
            sandbox_argv({{data, "/dev/ttyUSB3"}, {at, "/dev/ttyUSB4"}}, {},
                         target({binary_dir() + "/sim/location_service/gps_harness", "--no-nmea"})),
            opt);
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
    fprintf(stderr, "usage: bench_gps_module cpu [--seconds N] | latency [--fixes N]\n");
    return 2;
}
