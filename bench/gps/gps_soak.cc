// bench_gps_soak: hours of modem traffic with faults, at an accelerated
// rate, through the shipped gps.corvane.so as the platform drives it.
//
//   bench_gps_soak [--hours SIMULATED_HOURS] [--rate SIM_SECONDS_PER_SECOND]
//                  [--seed N] [--slack-ms MS] [--limit-ms MS] [--hangup-minutes M]
//
// It runs itself again inside the device sandbox, loads the module through
// the hardware-module loader with the location-service harness, and plays
// the platform (sessions started and stopped at random moments, interval
// changes, cleanup and init again after the modem went away) against
// modem_sim (epochs, garbage and binary noise, overlong and truncated
// lines, quiet spells, hang-ups). All intervals and pauses are divided by
// the rate. It ends with one summary line and exits 1 when a fix was lost
// or wrong, a delivery or status came out of place, a descriptor or thread
// stayed behind, or start, stop or cleanup took longer than --limit-ms (50
// by default) to return, or ENGINE_OFF longer to follow a hang-up. See
// docs/gps.md, "Soak", for what counts as an owed fix.
#include <errno.h>
#include <gps_harness.h>
#include <inttypes.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak_checker.h"
#include "soak_modem.h"
#include "soak_traffic.h"

using namespace corvane::gps_harness;
using Marks = soak::Checker::Marks;

namespace {

constexpr int kWaitMs = 20000;                   // for a status that must come: generous
constexpr int64_t kStartUnixMs = 1780000000000;  // 2026-05-28

struct Options {
    double hours = 24;
    double rate = 60;
    uint64_t seed = 1;
    double slack_ms = 250;
    double limit_ms = 50;
    double hangup_minutes = 20;
};

std::string self_path() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

long rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

// The longest of several timings, in milliseconds.
struct Longest {
    double ms = 0;
    void add(int64_t ns) { ms = std::max(ms, double(ns) / 1e6); }
};

class Soak {
  public:
    explicit Soak(const Options& o)
        : o_(o), checker_(int64_t(o.slack_ms * 1e6)), traffic_(o.seed, kStartUnixMs) {}

    int run();

  private:
    double sim_now() const { return double(monotonic_ns() - real_start_) * o_.rate / 1e9; }
    void sleep_until(double sim_s) {
        const int64_t at = real_start_ + int64_t(sim_s * 1e9 / o_.rate);
        struct timespec ts = {time_t(at / 1000000000), long(at % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
    double exponential(double mean) {
        return std::exponential_distribution<double>(1 / mean)(traffic_.rng());
    }
    uint32_t real_ms(double sim_ms) const { return uint32_t(std::max(1.0, sim_ms / o_.rate)); }
    void fail_status(const std::string& what) {
        status_errors_++;
        if (problems_.size() < 12) problems_.push_back(what);
    }

    void traffic();
    void action();
    void hang_up();
    void try_init();
    void set_interval(double sim_ms);
    void start();
    void stop();
    void cleanup();

    const Options o_;
    soak::Checker checker_;
    soak::Traffic traffic_;
    soak::Modem modem_;
    Harness* harness_ = nullptr;
    const GpsInterface* gps_ = nullptr;
    std::string modem_sim_;
    int64_t real_start_ = 0;

    bool up_ = false, session_ = false, want_session_ = false;
    double interval_sim_ms_ = 1000;
    uint32_t interval_ms_ = 1000, previous_interval_ms_ = 1000;
    enum class Phase { Stream, Sparse, Quiet } phase_ = Phase::Stream;
    double phase_end_ = 0, next_traffic_ = 0, next_action_ = 0, next_hangup_ = 0;
    double next_init_ = 0, modem_back_ = -1;
    int64_t last_epoch_s_ = -1;

    int hangups_ = 0, inits_ = 0, failed_inits_ = 0;
    int64_t epochs_sent_ = 0, noise_lines_ = 0, status_errors_ = 0;
    std::vector<std::string> problems_;
    Longest start_, stop_, cleanup_, hangup_off_, stop_end_;
};

void Soak::set_interval(double sim_ms) {
    interval_sim_ms_ = sim_ms;
    previous_interval_ms_ = interval_ms_;
    interval_ms_ = real_ms(sim_ms);
    if (!up_) return;
    checker_.interval_set(monotonic_ns(), interval_ms_);
    gps_->set_position_mode(GPS_POSITION_MODE_MS_BASED, GPS_POSITION_RECURRENCE_PERIODIC,
                            interval_ms_, 0, 0);
}

void Soak::start() {
    const int64_t t0 = monotonic_ns();
    gps_->start();
    start_.add(monotonic_ns() - t0);
    want_session_ = true;
    session_ = true;
}

void Soak::stop() {
    const bool running = session_;
    const int64_t ends = checker_.marks().session_end;
    const int64_t t0 = monotonic_ns();
    gps_->stop();
    stop_.add(monotonic_ns() - t0);
    want_session_ = false;
    session_ = false;
    if (!running) return;
    if (!checker_.wait([&](const Marks& m) { return m.session_end > ends; }, kWaitMs))
        fail_status("no SESSION_END after stop");
    else
        stop_end_.add(checker_.marks().last_session_end_ns - t0);
}

void Soak::cleanup() {
    const int64_t t0 = monotonic_ns();
    gps_->cleanup();
    cleanup_.add(monotonic_ns() - t0);
    // The last delivery has finished before cleanup returns.
    const Marks m = checker_.marks();
    if (m.engine_off != m.engine_on) fail_status("cleanup returned before ENGINE_OFF");
    up_ = session_ = false;
}

void Soak::try_init() {
    inits_++;
    const int64_t ons = checker_.marks().engine_on;
    if (harness_->init() != 0) {
        // No ports: the module stays initialised without them until cleanup.
        failed_inits_++;
        cleanup();
        next_init_ = sim_now() + traffic_.uniform(5, 30);
        return;
    }
    if (!checker_.wait([&](const Marks& m) { return m.engine_on > ons; }, kWaitMs)) {
        fail_status("no ENGINE_ON after init");
        return;
    }
    up_ = true;
    set_interval(interval_sim_ms_);
    if (want_session_) start();
}

void Soak::hang_up() {
    const int64_t offs = checker_.marks().engine_off;
    const int64_t t0 = monotonic_ns();
    if (!modem_.hang_up()) fail_status("the modem did not hang up");
    hangups_++;
    if (!checker_.wait([&](const Marks& m) { return m.engine_off > offs; }, kWaitMs))
        fail_status("no ENGINE_OFF after a hang-up");
    else
        hangup_off_.add(checker_.marks().last_engine_off_ns - t0);
    // The platform cleans up; the modem is gone until it comes back.
    const bool wanted = want_session_;
    cleanup();
    want_session_ = wanted;
    modem_.remove();
    modem_back_ = sim_now() + traffic_.uniform(10, 300);
    next_init_ = sim_now() + traffic_.uniform(1, 20);
}

void Soak::traffic() {
    const double now = sim_now();
    if (now >= phase_end_) {
        const double pick = traffic_.uniform(0, 1);
        phase_ = pick < 0.45 ? Phase::Stream : pick < 0.8 ? Phase::Sparse : Phase::Quiet;
        const double minutes = phase_ == Phase::Quiet    ? traffic_.uniform(1, 40)
                               : phase_ == Phase::Stream ? traffic_.uniform(1, 15)
                                                         : traffic_.uniform(2, 20);
        phase_end_ = now + minutes * 60;
    }
    if (phase_ == Phase::Quiet) {
        next_traffic_ = phase_end_;
        return;
    }
    // The modem emits only while positioning is on: from init to cleanup.
    if (up_ && modem_.present()) {
        int64_t second = int64_t(next_traffic_);
        if (second <= last_epoch_s_) second = last_epoch_s_ + 1;
        last_epoch_s_ = second;
        soak::Epoch e = traffic_.next_epoch(kStartUnixMs + second * 1000);
        checker_.expect_epoch(e);
        std::string text = e.text;
        epochs_sent_++;
        // Damage between epochs: now and then a line or two, rarely a burst.
        if (traffic_.chance(0.1)) {
            const int lines = traffic_.chance(0.2) ? int(traffic_.uniform(5, 60)) : 1;
            for (int i = 0; i < lines; i++)
                text += traffic_.noise(soak::Noise(int(traffic_.uniform(0, 4))));
            noise_lines_ += lines;
        }
        if (!modem_.send(text)) fail_status("the modem did not take text");
    }
    if (phase_ == Phase::Stream) {
        next_traffic_ += 1;
    } else {
        // Long enough after the epoch for a tick to fall in between, whatever
        // the interval was a moment ago.
        const double bound_ms = std::max(interval_ms_, previous_interval_ms_) + o_.slack_ms;
        next_traffic_ += std::max(1.0, bound_ms * traffic_.uniform(1.5, 3) * o_.rate / 1000);
    }
    next_traffic_ = std::max(next_traffic_, now);
}

void Soak::action() {
    next_action_ = sim_now() + exponential(45);
    if (!up_) return;
    const double pick = traffic_.uniform(0, 1);
    if (pick < 0.35) {
        if (traffic_.chance(0.1)) gps_->start();  // a start too many: ignored
        start();
    } else if (pick < 0.65) {
        stop();
    } else if (pick < 0.9) {
        // Mostly the intervals a navigation app asks for; now and then ten
        // minutes or an hour, during which a session owes few fixes but
        // must still end at once.
        static const double kSimMs[] = {1000, 1000, 1000, 2000, 2000, 5000, 10000, 60000};
        const double pick_long = traffic_.uniform(0, 1);
        set_interval(pick_long < 0.02   ? 3600000
                     : pick_long < 0.06 ? 600000
                                        : kSimMs[int(traffic_.uniform(0, 8))]);
    } else {
        // Location switched off and on again by the user.
        const bool wanted = want_session_;
        cleanup();
        want_session_ = wanted;
        try_init();
    }
}

int Soak::run() {
    signal(SIGPIPE, SIG_IGN);
    modem_sim_ = std::string(CORVANE_BINARY_DIR) + "/sim/modem/modem_sim";
    soak::clear_port_paths();
    Harness harness;
    if (!harness.ok()) {
        fprintf(stderr, "bench_gps_soak: %s\n", harness.error().c_str());
        return 1;
    }
    harness_ = &harness;
    gps_ = harness.gps();
    harness.recorder().set_listener([this](const Event& e) { checker_.on_event(e); });
    std::string error;
    if (!modem_.plug_in(modem_sim_, &error)) {
        fprintf(stderr, "bench_gps_soak: %s\n", error.c_str());
        return 1;
    }
    // A first thread makes the process multi-threaded, and a sanitizer's
    // runtime starts its own helper thread then: let that happen before
    // counting.
    std::thread([] {}).join();
    const Resources before = count_resources();
    const long rss_before = rss_kb();

    real_start_ = monotonic_ns();
    const double end = o_.hours * 3600;
    next_hangup_ = exponential(o_.hangup_minutes * 60);
    try_init();
    while (sim_now() < end) {
        double due = std::min({next_traffic_, next_action_, next_hangup_, end});
        if (!up_) due = std::min(due, next_init_);
        if (modem_back_ >= 0) due = std::min(due, modem_back_);
        sleep_until(due);
        const double now = sim_now();
        if (!modem_.present() && modem_back_ >= 0 && now >= modem_back_) {
            if (!modem_.plug_in(modem_sim_, &error)) {
                fprintf(stderr, "bench_gps_soak: %s\n", error.c_str());
                return 1;
            }
            modem_back_ = -1;
        }
        if (!up_ && now >= next_init_) try_init();
        if (now >= next_hangup_) {
            next_hangup_ = now + exponential(o_.hangup_minutes * 60);
            if (up_) hang_up();
        }
        if (now >= next_action_) action();
        if (now >= next_traffic_) traffic();
        // The checker keeps what it needs; the harness's own record would grow for days.
        harness.recorder().clear();
    }
    if (up_ && session_) stop();
    if (up_) cleanup();
    harness.join_delivery_threads(60000);
    harness.recorder().clear();
    checker_.finish(monotonic_ns());
    if (!modem_.present() && !modem_.plug_in(modem_sim_, &error)) {
        fprintf(stderr, "bench_gps_soak: %s\n", error.c_str());
        return 1;
    }
    const Resources after = count_resources();
    const long rss_after = rss_kb();
    const double real_s = double(monotonic_ns() - real_start_) / 1e9;
    modem_.remove();
    harness.recorder().set_listener(nullptr);

    soak::Counts c = checker_.counts();
    for (auto& p : problems_) c.problems.push_back(p);
    for (auto& p : c.problems) fprintf(stderr, "bench_gps_soak: %s\n", p.c_str());
    // Stop to SESSION_END is reported, not judged: it runs through a thread
    // the platform creates, and so measures the platform's scheduling too.
    const double longest = std::max({start_.ms, stop_.ms, cleanup_.ms, hangup_off_.ms});
    const bool ok = c.lost == 0 && c.wrong == 0 && c.outside == 0 && c.status_errors == 0 &&
                    status_errors_ == 0 && after.descriptors == before.descriptors &&
                    after.threads == before.threads && longest <= o_.limit_ms;
    printf("gps soak: seed=%" PRIu64 " sim_hours=%.2f real_s=%.0f rate=%g sessions=%" PRId64
           " hangups=%d inits=%d failed_inits=%d epochs_sent=%" PRId64 " noise_lines=%" PRId64
           " fixes expected=%" PRId64 " delivered=%" PRId64 " lost=%" PRId64 " wrong=%" PRId64
           " outside_session=%" PRId64 " status_errors=%" PRId64
           " fds=%d->%d threads=%d->%d rss_kb=%ld->%ld max_ms start=%.2f stop=%.2f "
           "cleanup=%.2f stop_to_session_end=%.2f hangup_to_engine_off=%.2f limit_ms=%g %s\n",
           o_.seed, o_.hours, real_s, o_.rate, c.sessions, hangups_, inits_, failed_inits_,
           epochs_sent_, noise_lines_, c.expected, c.delivered, c.lost, c.wrong, c.outside,
           c.status_errors + status_errors_, before.descriptors, after.descriptors, before.threads,
           after.threads, rss_before, rss_after, start_.ms, stop_.ms, cleanup_.ms, stop_end_.ms,
           hangup_off_.ms, o_.limit_ms, ok ? "PASS" : "FAIL");
    fflush(stdout);
    return ok ? 0 : 1;
}

// Runs the soak again inside the device sandbox, where the modem's ports can
// appear at their fixed paths; 77 when the machine cannot make one.
int run_sandboxed(char** argv) {
    char dir[] = "/tmp/gps-soak-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("bench_gps_soak: mkdtemp");
        return 1;
    }
    const std::string ports[] = {std::string(dir) + "/ttyUSB3", std::string(dir) + "/ttyUSB4"};
    for (auto& p : ports) {
        FILE* f = fopen(p.c_str(), "w");
        if (f) fclose(f);
    }
    std::vector<std::string> args = {std::string(CORVANE_BINARY_DIR) +
                                     "/sim/devsandbox/devsandbox"};
    // modem_sim makes its ports inside the sandbox, whose /dev is a copy: the
    // copied /dev/ptmx would hand out terminals of the kernel's own pts
    // instance, which is not the one at /dev/pts. Its instance's own ptmx
    // always matches.
    if (access("/dev/pts/ptmx", F_OK) == 0) {
        args.push_back("--bind");
        args.push_back("/dev/pts/ptmx:/dev/ptmx");
    }
    for (const std::string& bind : {ports[0] + ":/dev/ttyUSB3", ports[1] + ":/dev/ttyUSB4"}) {
        args.push_back("--bind");
        args.push_back(bind);
    }
    args.push_back("--");
    args.push_back(self_path());
    for (char** a = argv + 1; *a; a++) args.push_back(*a);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    setenv("CORVANE_SOAK_SANDBOXED", "1", 1);
    setenv("CORVANE_HW_PATH", (std::string(CORVANE_BINARY_DIR) + "/hw").c_str(), 0);
    setenv("CORVANE_LOG_FILE", "/dev/null", 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (auto& p : ports) unlink(p.c_str());
    rmdir(dir);
    if (pid < 0 || !WIFEXITED(status)) {
        fprintf(stderr, "bench_gps_soak: the sandboxed run did not finish\n");
        return 1;
    }
    if (WEXITSTATUS(status) == 77)
        fprintf(stderr, "bench_gps_soak: skipped: no private mount namespace here\n");
    return WEXITSTATUS(status);
}

int usage() {
    fprintf(stderr,
            "usage: bench_gps_soak [--hours SIMULATED_HOURS] [--rate SIM_SECONDS_PER_SECOND] "
            "[--seed N] [--slack-ms MS] [--limit-ms MS] [--hangup-minutes M]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        char* end = nullptr;
        const char* v = argv[++i];
        errno = 0;
        if (a == "--seed") {
            o.seed = strtoull(v, &end, 10);
        } else {
            const double d = strtod(v, &end);
            if (!(d > 0) || d > 1e6) return usage();
            if (a == "--hours")
                o.hours = d;
            else if (a == "--rate")
                o.rate = d;
            else if (a == "--slack-ms")
                o.slack_ms = d;
            else if (a == "--limit-ms")
                o.limit_ms = d;
            else if (a == "--hangup-minutes")
                o.hangup_minutes = d;
            else
                return usage();
        }
        if (errno != 0 || end == v || *end) return usage();
    }
    if (!getenv("CORVANE_SOAK_SANDBOXED")) return run_sandboxed(argv);
    return Soak(o).run();
}
