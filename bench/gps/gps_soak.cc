// bench_gps_soak: hours of modem traffic with faults, at an accelerated
// rate, through the shipped gps.corvane.so as the platform drives it.
//
//   bench_gps_soak [--hours SIMULATED_HOURS] [--rate SIM_SECONDS_PER_SECOND]
//                  [--seed N] [--slack-ms MS] [--hangup-minutes M]
//                  [--latency-factor F] [--latency-allowance-ms MS] [--signal-ms MS]
//                  [--eintr-one-in N]
//
// It runs itself again inside the device sandbox, loads the module through
// the hardware-module loader with the location-service harness, and plays
// a tablet's day as the platform (navigation sessions, interval changes,
// location switched off and on, callbacks that take their time, a thread
// factory that is slow or fails, signals) against modem_sim (epochs paced
// so that each is owed a fix, 1 Hz streams, garbage and binary noise,
// overlong and truncated lines, quiet spells, hang-ups, the AT port's node
// vanishing). All intervals and pauses are divided by the rate. It ends
// with a summary and exits 1 when a fix was lost or wrong, a delivery or
// status came out of place, a descriptor or thread stayed behind, the
// module's heap grew, or the module's calls and wake-ups were slower than
// the same wake-ups made by the soak itself in the same run allow. See
// docs/gps.md, "Soak".
#include <dirent.h>
#include <errno.h>
#include <gps_harness.h>
#include <inttypes.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "soak_checker.h"
#include "soak_heap.h"
#include "soak_modem.h"
#include "soak_traffic.h"

using namespace corvane::gps_harness;
using Marks = soak::Checker::Marks;

namespace {

constexpr int kWaitMs = 20000;                   // for a status that must come: generous
constexpr int64_t kStartUnixMs = 1780000000000;  // 2026-05-28

struct Options {
    double hours = 24;
    double rate = 30;
    uint64_t seed = 1;
    double slack_ms = 10;
    double hangup_minutes = 20;
    double latency_factor = 5;
    double latency_allowance_ms = 1;
    double signal_ms = 2;     // mean real time between two signals; 0: none
    double eintr_one_in = 0;  // the module's calls failed with EINTR, one in N; 0: none
};

std::string self_path() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    return path;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

// What the process's heap holds: the bytes each owner asked for and still
// has, and what the allocator keeps from the system for all of them.
struct HeapFigure {
    long rss_kb = 0;
    int64_t module_bytes = 0, module_blocks = 0, soak_bytes = 0;
    size_t malloc_held = 0;
    static HeapFigure now() {
        HeapFigure h;
        h.rss_kb = resident_kb();
        h.module_bytes = soak::heap::live_bytes(soak::heap::Owner::Module);
        h.module_blocks = soak::heap::live_blocks(soak::heap::Owner::Module);
        h.soak_bytes = soak::heap::live_bytes(soak::heap::Owner::Soak);
        const struct mallinfo2 m = mallinfo2();
        h.malloc_held = m.arena + m.hblkhd;
        return h;
    }
};

void sleep_ns(int64_t ns) {
    const int64_t at = monotonic_ns() + ns;
    struct timespec ts = {time_t(at / 1000000000), long(at % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void on_signal(int) {}

class Soak;
Soak* running_soak = nullptr;  // the platform's callbacks carry no context
pid_t main_tid = 0;

class Soak {
  public:
    explicit Soak(const Options& o)
        : o_(o),
          checker_(int64_t(o.slack_ms * 1e6), &probe_),
          traffic_(o.seed, kStartUnixMs),
          platform_rng_(o.seed * 7919 + 1) {}

    int run();
    static pthread_t create_thread(const char* name, void (*start)(void*), void* arg);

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
    // Real time the platform held the module, for subtracting from its timings.
    int64_t held_ns() const { return __atomic_load_n(&held_ns_, __ATOMIC_RELAXED); }
    void held(int64_t ns);
    double platform_uniform(double low, double high);
    void on_event(const Event& e);
    void reenter(const Event& e);
    void judge(soak::LatencyJudgement* j, int64_t t0, int64_t took_ns, int64_t reference_ns) {
        const double machine = double(probe_.worst_ns(t0, monotonic_ns())) / 1e6;
        j->add(double(took_ns) / 1e6, double(reference_ns) / 1e6, machine, o_.latency_factor,
               o_.latency_allowance_ms);
    }

    void traffic();
    void platform();
    void pick_interval();
    void hang_up();
    void dead_reader_calls();
    void try_init();
    void set_interval(double sim_ms);
    void start();
    void stop();
    void cleanup();
    void at_port_vanishes();
    void signal_thread();

    const Options o_;
    soak::WakeProbe probe_;
    soak::Reference reference_;
    soak::Checker checker_;
    soak::Traffic traffic_;
    soak::Modem modem_;
    const GpsInterface* gps_ = nullptr;
    gps_create_thread harness_create_ = nullptr;
    GpsCallbacks callbacks_{};  // the harness's, with the soak's thread factory
    std::atomic<uint32_t> interval_now_{1000};
    std::string modem_sim_;
    int64_t real_start_ = 0;

    bool up_ = false, session_ = false, want_session_ = false;
    double interval_sim_ms_ = 1000;
    uint32_t interval_ms_ = 1000;
    enum class Phase { Paced, Stream, Quiet } phase_ = Phase::Paced;
    double phase_end_ = 0, next_traffic_ = 0, next_hangup_ = 0, next_session_change_ = 0;
    double next_interval_change_ = 0, next_toggle_ = 0, next_at_vanish_ = 0;
    double next_init_ = 0, modem_back_ = -1, at_back_ = -1, dead_reader_until_ = -1;
    int64_t last_epoch_s_ = -1;

    // The platform's own randomness, used on the delivery threads too.
    std::mutex platform_mutex_;
    std::mt19937_64 platform_rng_;
    int64_t held_ns_ = 0, longest_hold_ns_ = 0;
    int64_t blocking_callbacks_ = 0, slow_threads_ = 0, refused_threads_ = 0, reentrant_calls_ = 0;
    int64_t deliveries_ = 0, thread_requests_ = 0, refusable_requests_ = 0;
    std::atomic<bool> signals_on_{false};
    std::atomic<int64_t> signals_sent_{0};

    int hangups_ = 0, inits_ = 0, failed_inits_ = 0, data_only_inits_ = 0, at_vanished_ = 0;
    int dead_reader_calls_ = 0;
    int64_t heap_first_half_ = 0, heap_second_half_ = 0;
    int64_t epochs_sent_ = 0, noise_lines_ = 0, status_errors_ = 0;
    std::vector<std::string> problems_;
    soak::LatencyJudgement start_{"start"}, stop_{"stop"}, cleanup_{"cleanup"},
        stop_end_{"stop_to_session_end"}, hangup_off_{"hangup_to_engine_off"};
};

void Soak::held(int64_t ns) {
    __atomic_add_fetch(&held_ns_, ns, __ATOMIC_RELAXED);
    int64_t most = __atomic_load_n(&longest_hold_ns_, __ATOMIC_RELAXED);
    while (ns > most && !__atomic_compare_exchange_n(&longest_hold_ns_, &most, ns, false,
                                                     __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    checker_.blocked(ns);
}

double Soak::platform_uniform(double low, double high) {
    std::lock_guard<std::mutex> lock(platform_mutex_);
    return std::uniform_real_distribution<double>(low, high)(platform_rng_);
}

// Every callback: now and then the platform takes its time over one, with
// the module's semaphore held.
void Soak::on_event(const Event& e) {
    const int64_t t0 = monotonic_ns();
    const bool delivery = e.kind == EventKind::Status || e.kind == EventKind::Location ||
                          e.kind == EventKind::SvStatus || e.kind == EventKind::Nmea;
    // Counted, not drawn, so that even a run with few deliveries has them.
    const int64_t n = delivery ? __atomic_add_fetch(&deliveries_, 1, __ATOMIC_RELAXED) : 0;
    if (delivery && n % 101 == 0) reenter(e);
    if (delivery && n % 97 == 0) {
        __atomic_add_fetch(&blocking_callbacks_, 1, __ATOMIC_RELAXED);
        sleep_ns(int64_t(platform_uniform(1, 30) * 1e6));
    }
    checker_.on_event(e);
    // All of a callback's time is the platform's: the module waits meanwhile.
    const int64_t returned = monotonic_ns();
    held(returned - t0);
    if (e.kind == EventKind::Nmea) checker_.chunk_handed_over(returned);
}

// The platform calls the module from inside a delivery, as it may: init
// again with the same callbacks, cleanup (refused there), the interval it
// has, stop when the session has just ended, start when the engine has just
// gone off. None of them may wait for the delivery that is running, and
// none changes what the module does next.
void Soak::reenter(const Event& e) {
    __atomic_add_fetch(&reentrant_calls_, 1, __ATOMIC_RELAXED);
    soak::heap::Scope module(soak::heap::Owner::Module);
    const double pick = platform_uniform(0, 1);
    if (e.kind == EventKind::Status && e.status == GPS_STATUS_SESSION_END && pick < 0.5) {
        gps_->stop();
    } else if (e.kind == EventKind::Status && e.status == GPS_STATUS_ENGINE_OFF && pick < 0.5) {
        gps_->start();
    } else if (pick < 0.4) {
        gps_->init(&callbacks_);
    } else if (pick < 0.7) {
        gps_->cleanup();
    } else {
        gps_->set_position_mode(GPS_POSITION_MODE_MS_BASED, GPS_POSITION_RECURRENCE_PERIODIC,
                                interval_now_.load(), 0, 0);
    }
}

// The platform's thread factory: now and then slow to make a thread, and
// now and then unable to (for deliveries whose loss the module must
// survive: a fix, a satellite list, the capabilities).
pthread_t Soak::create_thread(const char* name, void (*start)(void*), void* arg) {
    Soak* s = running_soak;
    // The module's own threads (reader, timer) ask for every delivery thread,
    // and are not named by the platform: their heap is the module's.
    char thread_name[16] = "";
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
    if (gettid() != main_tid && strcmp(thread_name, "bench_gps_soak") == 0)
        soak::heap::own_thread(soak::heap::Owner::Module);
    // What the platform does here is its own.
    soak::heap::Scope platform(soak::heap::Owner::Soak);
    const std::string what = name ? name : "";
    const int64_t t0 = monotonic_ns();
    const int64_t n = __atomic_add_fetch(&s->thread_requests_, 1, __ATOMIC_RELAXED);
    if (n % 89 == 0) {
        __atomic_add_fetch(&s->slow_threads_, 1, __ATOMIC_RELAXED);
        sleep_ns(int64_t(s->platform_uniform(1, 10) * 1e6));
    }
    const bool refusable = what == "fix" || what == "sv-status" || what == "caps";
    if (refusable && __atomic_add_fetch(&s->refusable_requests_, 1, __ATOMIC_RELAXED) % 19 == 0) {
        __atomic_add_fetch(&s->refused_threads_, 1, __ATOMIC_RELAXED);
        s->held(monotonic_ns() - t0);
        if (what == "fix") s->checker_.tick_refused(monotonic_ns());
        return pthread_t();
    }
    const pthread_t thread = s->harness_create_(name, start, arg);
    s->held(monotonic_ns() - t0);
    return thread;
}

void Soak::set_interval(double sim_ms) {
    interval_sim_ms_ = sim_ms;
    interval_ms_ = real_ms(sim_ms);
    interval_now_ = interval_ms_;
    if (!up_) return;
    checker_.interval_set(monotonic_ns(), interval_ms_);
    soak::heap::Scope module(soak::heap::Owner::Module);
    gps_->set_position_mode(GPS_POSITION_MODE_MS_BASED, GPS_POSITION_RECURRENCE_PERIODIC,
                            interval_ms_, 0, 0);
}

void Soak::start() {
    const int64_t held = held_ns();
    const int64_t t0 = monotonic_ns();
    {
        soak::heap::Scope module(soak::heap::Owner::Module);
        gps_->start();
    }
    const int64_t took = monotonic_ns() - t0 - (held_ns() - held);
    judge(&start_, t0, took, reference_.send_ns());
    want_session_ = true;
    session_ = true;
}

void Soak::stop() {
    const bool running = session_;
    const int64_t ends = checker_.marks().session_end;
    const int64_t held = held_ns();
    const int64_t t0 = monotonic_ns();
    checker_.ending(t0);
    {
        soak::heap::Scope module(soak::heap::Owner::Module);
        gps_->stop();
    }
    judge(&stop_, t0, monotonic_ns() - t0 - (held_ns() - held), reference_.send_ns());
    want_session_ = false;
    session_ = false;
    if (!running) return;
    if (!checker_.wait([&](const Marks& m) { return m.session_end > ends; }, kWaitMs)) {
        fail_status("no SESSION_END after stop");
        return;
    }
    const int64_t took = checker_.marks().last_session_end_ns - t0 - (held_ns() - held);
    judge(&stop_end_, t0, took, reference_.wake_ns());
}

void Soak::cleanup() {
    const int64_t held = held_ns();
    const int64_t t0 = monotonic_ns();
    checker_.ending(t0);
    {
        soak::heap::Scope module(soak::heap::Owner::Module);
        gps_->cleanup();
    }
    const int64_t took = monotonic_ns() - t0 - (held_ns() - held);
    // Only a cleanup that ends a running engine wakes a thread.
    const bool had_engine = up_;
    // The module's heap with its engine down, in each half of the run.
    int64_t& most = sim_now() < o_.hours * 1800 ? heap_first_half_ : heap_second_half_;
    most = std::max(most, soak::heap::live_bytes(soak::heap::Owner::Module));
    // The last delivery has finished before cleanup returns.
    const Marks m = checker_.marks();
    if (m.engine_off != m.engine_on) fail_status("cleanup returned before ENGINE_OFF");
    if (had_engine) judge(&cleanup_, t0, took, reference_.wake_ns());
    up_ = session_ = false;
}

void Soak::try_init() {
    inits_++;
    const int64_t ons = checker_.marks().engine_on;
    int r;
    {
        soak::heap::Scope module(soak::heap::Owner::Module);
        r = gps_->init(&callbacks_);
    }
    if (r != 0) {
        // No ports, or the AT port alone missing: the module stays
        // initialised without them until cleanup.
        failed_inits_++;
        if (modem_.present() && !modem_.at_present()) data_only_inits_++;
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
    const int64_t held = held_ns();
    const int64_t t0 = monotonic_ns();
    checker_.ending(t0);
    if (!modem_.hang_up()) fail_status("the modem did not hang up");
    hangups_++;
    if (!checker_.wait([&](const Marks& m) { return m.engine_off > offs; }, kWaitMs)) {
        fail_status("no ENGINE_OFF after a hang-up");
    } else {
        const int64_t took = checker_.marks().last_engine_off_ns - t0 - (held_ns() - held);
        judge(&hangup_off_, t0, took, reference_.wake_ns());
    }
    modem_.remove();
    modem_back_ = sim_now() + traffic_.uniform(5, 60);
    if (hangups_ % 2 == 1) {
        // Every other time, the platform pays no heed to ENGINE_OFF for a while: start and stop
        // go to a reader that has ended, and must still return at once.
        dead_reader_until_ = sim_now() + traffic_.uniform(1, 10);
        return;
    }
    // The platform cleans up; the modem is gone until it comes back.
    cleanup();
    next_init_ = sim_now() + traffic_.uniform(1, 20);
}

void Soak::dead_reader_calls() {
    const bool wanted = want_session_;
    const int calls = int(traffic_.uniform(1, 4));
    for (int i = 0; i < calls; i++) {
        dead_reader_calls_++;
        if (traffic_.chance(0.5)) {
            start();
        } else {
            // No SESSION_END can come from a reader that has ended.
            const bool running = session_;
            session_ = false;
            stop();
            session_ = running;
        }
    }
    dead_reader_until_ = -1;
    cleanup();
    want_session_ = wanted;
    next_init_ = sim_now() + traffic_.uniform(1, 20);
}

void Soak::at_port_vanishes() {
    // The device manager takes the AT port's node away on its own; the module
    // keeps the descriptor it has, and the next init finds the data port alone.
    at_vanished_++;
    modem_.remove_at_port();
    at_back_ = sim_now() + traffic_.uniform(30, 180);
    // Location switched off and on meanwhile: init meets the data port alone.
    cleanup();
    try_init();
}

void Soak::traffic() {
    const double now = sim_now();
    if (now >= phase_end_) {
        const double pick = traffic_.uniform(0, 1);
        phase_ = pick < 0.8 ? Phase::Paced : pick < 0.95 ? Phase::Stream : Phase::Quiet;
        const double minutes = phase_ == Phase::Quiet    ? traffic_.uniform(1, 10)
                               : phase_ == Phase::Stream ? traffic_.uniform(1, 5)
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
        // Each epoch stands just long enough for a tick to fall on it: the
        // longest a pause running now can last, and the machine's slack as
        // the probe sees it now.
        const int64_t t = monotonic_ns();
        const double machine_ms =
            soak::Checker::kMachineWakes * double(probe_.worst_ns(t - 2000000000, t)) / 1e6;
        const double bound_ms = double(checker_.bound_now_ns(t)) / 1e6 + machine_ms;
        // The margin for the machine's noise grows with the bound up to a
        // fifth of a second, so that an epoch under an hour's pause does not
        // stand a quarter of an hour longer than it must.
        const double margin_ms = std::min(bound_ms, 500.0) * traffic_.uniform(0.1, 0.4);
        next_traffic_ += std::max(1.0, (bound_ms + margin_ms) * o_.rate / 1000);
    }
    next_traffic_ = std::max(next_traffic_, now);
}

// The intervals a tablet's apps ask for: mostly a second to ten, now and
// then a minute, ten minutes or an hour.
void Soak::pick_interval() {
    static const double kSimMs[] = {1000, 1000, 1000, 1000, 1000, 1000, 2000, 2000, 5000, 10000};
    const double pick = traffic_.uniform(0, 1);
    set_interval(pick < 0.01   ? 3600000
                 : pick < 0.03 ? 600000
                 : pick < 0.06 ? 60000
                               : kSimMs[int(traffic_.uniform(0, 10))]);
}

// The platform's day: navigation sessions of a few minutes to an hour with
// short breaks, interval changes within them, location switched off and on.
void Soak::platform() {
    const double now = sim_now();
    if (now >= next_session_change_) {
        if (session_) {
            stop();
            next_session_change_ = now + exponential(60);
        } else {
            pick_interval();
            if (traffic_.chance(0.1)) gps_->start();  // a start too many: ignored
            start();
            next_session_change_ = now + exponential(10 * 60);
        }
    }
    if (now >= next_interval_change_) {
        if (session_) pick_interval();
        next_interval_change_ = now + exponential(5 * 60);
    }
    if (now >= next_toggle_) {
        // Location switched off and on again by the user.
        cleanup();
        try_init();
        next_toggle_ = now + exponential(40 * 60);
    }
}

// Signals at random to the process's threads, with a handler installed
// without SA_RESTART: every blocking call the module makes comes back with
// EINTR now and then, as on a platform whose other code uses signals.
void Soak::signal_thread() {
    std::mt19937_64 rng(o_.seed * 31 + 7);
    const pid_t self = gettid();
    while (signals_on_) {
        sleep_ns(int64_t(std::exponential_distribution<double>(1 / o_.signal_ms)(rng) * 1e6));
        std::vector<pid_t> tids;
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* entry = readdir(d))
                if (entry->d_name[0] != '.') tids.push_back(atoi(entry->d_name));
            closedir(d);
        }
        tids.erase(std::remove(tids.begin(), tids.end(), self), tids.end());
        if (tids.empty()) continue;
        const pid_t tid = tids[size_t(rng() % tids.size())];
        if (syscall(SYS_tgkill, getpid(), tid, SIGUSR2) == 0) signals_sent_++;
    }
}

int Soak::run() {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = on_signal;  // no SA_RESTART
    sigaction(SIGUSR2, &action, nullptr);
    main_tid = gettid();
    running_soak = this;
    modem_sim_ = std::string(CORVANE_BINARY_DIR) + "/sim/modem/modem_sim";
    soak::clear_port_paths();
    if (!reference_.ok()) {
        fprintf(stderr, "bench_gps_soak: the reference wake-up could not be set up\n");
        return 1;
    }
    Harness harness;
    if (!harness.ok()) {
        fprintf(stderr, "bench_gps_soak: %s\n", harness.error().c_str());
        return 1;
    }
    gps_ = harness.gps();
    harness_create_ = harness.callbacks().create_thread_cb;
    callbacks_ = harness.callbacks();
    callbacks_.create_thread_cb = create_thread;
    harness.recorder().set_listener([this](const Event& e) { on_event(e); });
    std::string error;
    if (!modem_.plug_in(modem_sim_, &error)) {
        fprintf(stderr, "bench_gps_soak: %s\n", error.c_str());
        return 1;
    }
    // A first thread makes the process multi-threaded, and a sanitizer's
    // runtime starts its own helper thread then: let that happen before
    // counting.
    std::thread([] {}).join();
    const Resources before = [this] {
        std::lock_guard<std::mutex> quiet(probe_.quiet());
        return count_resources();
    }();
    const HeapFigure heap_before = HeapFigure::now();
    int64_t module_heap_most = heap_before.module_bytes;

    // The signal thread is stopped and joined on every way out of the run,
    // the early error returns included.
    struct SignalThread {
        Soak* soak;
        std::thread thread;
        void stop() {
            soak->signals_on_ = false;
            if (thread.joinable()) thread.join();
        }
        ~SignalThread() { stop(); }
    } signals{this, {}};
    signals_on_ = o_.signal_ms > 0;
    if (signals_on_) signals.thread = std::thread([this] { signal_thread(); });

    real_start_ = monotonic_ns();
    const double end = o_.hours * 3600;
    // The first within the run's first half at the latest, so that even a short run has one.
    next_hangup_ = std::min(exponential(o_.hangup_minutes * 60), traffic_.uniform(0.1, 0.4) * end);
    next_session_change_ = exponential(30);
    next_interval_change_ = exponential(5 * 60);
    next_toggle_ = exponential(40 * 60);
    // The first time within the run's middle, so that even a short run has it.
    next_at_vanish_ = traffic_.uniform(0.2, 0.5) * end;
    try_init();
    while (sim_now() < end) {
        double due = std::min({next_traffic_, next_session_change_, next_interval_change_,
                               next_toggle_, next_hangup_, next_at_vanish_, end});
        if (!up_) due = std::min(due, next_init_);
        if (modem_back_ >= 0) due = std::min(due, modem_back_);
        if (at_back_ >= 0) due = std::min(due, at_back_);
        if (dead_reader_until_ >= 0) due = std::min(due, dead_reader_until_);
        sleep_until(due);
        const double now = sim_now();
        if (!modem_.present() && modem_back_ >= 0 && now >= modem_back_) {
            if (!modem_.plug_in(modem_sim_, &error)) {
                fprintf(stderr, "bench_gps_soak: %s\n", error.c_str());
                return 1;
            }
            modem_back_ = at_back_ = -1;
        }
        if (at_back_ >= 0 && now >= at_back_) {
            if (modem_.present() && !modem_.restore_at_port(&error)) {
                fprintf(stderr, "bench_gps_soak: %s\n", error.c_str());
                return 1;
            }
            at_back_ = -1;
        }
        if (dead_reader_until_ >= 0) {
            // Nothing else happens to the module until the platform cleans up.
            if (now >= dead_reader_until_) dead_reader_calls();
            continue;
        }
        if (!up_ && now >= next_init_) try_init();
        if (now >= next_hangup_) {
            next_hangup_ = now + exponential(o_.hangup_minutes * 60);
            if (up_ && modem_.present()) hang_up();
        }
        if (now >= next_at_vanish_) {
            // With the modem away, the next try comes soon.
            const bool can = up_ && modem_.present() && modem_.at_present();
            next_at_vanish_ = now + (can ? exponential(4.5 * o_.hangup_minutes * 60) : 30);
            if (can) at_port_vanishes();
        }
        if (dead_reader_until_ < 0 && up_) platform();
        if (now >= next_traffic_) traffic();
        // The checker keeps what it needs; the harness's own record would grow for days.
        harness.recorder().clear();
        module_heap_most =
            std::max(module_heap_most, soak::heap::live_bytes(soak::heap::Owner::Module));
    }
    if (up_ && session_) stop();
    if (up_ || dead_reader_until_ >= 0) cleanup();
    signals.stop();
    harness.join_delivery_threads(60000);
    harness.recorder().clear();
    checker_.finish(monotonic_ns());
    if (!modem_.present() && !modem_.plug_in(modem_sim_, &error)) {
        fprintf(stderr, "bench_gps_soak: %s\n", error.c_str());
        return 1;
    }
    if (!modem_.at_present() && !modem_.restore_at_port(&error)) {
        fprintf(stderr, "bench_gps_soak: %s\n", error.c_str());
        return 1;
    }
    const Resources after = [this] {
        std::lock_guard<std::mutex> quiet(probe_.quiet());
        return count_resources();
    }();
    const HeapFigure heap_after = HeapFigure::now();
    const double real_s = double(monotonic_ns() - real_start_) / 1e9;
    modem_.remove();
    harness.recorder().set_listener(nullptr);

    soak::Counts c = checker_.counts();
    for (auto& p : problems_) c.problems.push_back(p);
    for (auto& p : c.problems) fprintf(stderr, "bench_gps_soak: %s\n", p.c_str());
    bool fast = true;
    for (const auto* j : {&start_, &stop_, &cleanup_, &stop_end_, &hangup_off_}) {
        printf("gps soak latency: %s\n", j->summary().c_str());
        fast = fast && j->pass();
    }
    // The module's heap must not grow: with the engine down it holds no more
    // in the second half of the run than it did in the first. (The C
    // library keeps a small record with each thread stack it caches for
    // reuse, the module's reader and timer threads' among them.)
    const bool heap_flat = std::max(heap_second_half_, heap_after.module_bytes) <= heap_first_half_;
    // Every case of the mix came up at least once (runs of a quarter hour and more).
    std::string missing;
    const std::pair<const char*, int64_t> cases[] = {
        {"hang-up", hangups_},
        {"blocking callback", blocking_callbacks_},
        {"slow thread request", slow_threads_},
        {"refused thread request", refused_threads_},
        {"AT port vanishing", at_vanished_},
        {"init with the data port alone", data_only_inits_},
        {"start or stop against an ended reader", dead_reader_calls_},
        {"signal", o_.signal_ms > 0 ? signals_sent_.load() : 1},
        {"call from inside a callback", reentrant_calls_}};
    for (auto& [what, count] : cases)
        if (count == 0) missing += std::string(missing.empty() ? "" : ", ") + what;
    if (!missing.empty())
        fprintf(stderr, "bench_gps_soak: the mix never had: %s\n", missing.c_str());
    const bool mix_complete = missing.empty() || o_.hours < 0.25;
    // A run that owes few fixes proves little about them: at least one per
    // simulated minute of sessions.
    const double session_minutes = double(c.session_ns) / 1e9 * o_.rate / 60;
    const bool owes_enough = double(c.expected) >= session_minutes;
    if (!owes_enough)
        fprintf(stderr,
                "bench_gps_soak: %" PRId64 " fixes owed in %.0f simulated minutes of sessions\n",
                c.expected, session_minutes);
    const bool ok = mix_complete && owes_enough && c.lost == 0 && c.wrong == 0 && c.outside == 0 &&
                    c.status_errors == 0 && status_errors_ == 0 &&
                    after.descriptors == before.descriptors && after.threads == before.threads &&
                    fast && heap_flat;
    printf("gps soak heap: counted=%s module_bytes=%" PRId64 "->%" PRId64 " (most %" PRId64
           ", engine down: first half %" PRId64 ", second half %" PRId64 ") module_blocks=%" PRId64
           "->%" PRId64 " soak_bytes=%" PRId64 "->%" PRId64
           " malloc_held_kb=%zu->%zu rss_kb=%ld->%ld\n",
           soak::heap::counted() ? "yes" : "no (sanitizer)", heap_before.module_bytes,
           heap_after.module_bytes, module_heap_most, heap_first_half_, heap_second_half_,
           heap_before.module_blocks, heap_after.module_blocks, heap_before.soak_bytes,
           heap_after.soak_bytes, heap_before.malloc_held / 1024, heap_after.malloc_held / 1024,
           heap_before.rss_kb, heap_after.rss_kb);
    printf("gps soak mix: longest_callback_ms=%.1f blocking_callbacks=%" PRId64
           " slow_threads=%" PRId64 " refused_threads=%" PRId64 " refused_fix_ticks=%" PRId64
           " at_port_vanished=%d data_port_only_inits=%d dead_reader_calls=%d "
           "calls_from_callbacks=%" PRId64 " signals=%" PRId64 "\n",
           double(longest_hold_ns_) / 1e6, blocking_callbacks_, slow_threads_, refused_threads_,
           c.refused_ticks, at_vanished_, data_only_inits_, dead_reader_calls_, reentrant_calls_,
           signals_sent_.load());
    printf("gps soak: seed=%" PRIu64 " sim_hours=%.2f real_s=%.0f rate=%g sessions=%" PRId64
           " session_share=%.2f"
           " hangups=%d inits=%d failed_inits=%d epochs_sent=%" PRId64 " noise_lines=%" PRId64
           " fixes expected=%" PRId64 " delivered=%" PRId64 " lost=%" PRId64 " wrong=%" PRId64
           " outside_session=%" PRId64 " status_errors=%" PRId64
           " fds=%d->%d threads=%d->%d rss_kb=%ld->%ld latency=%s module_heap=%s %s\n",
           o_.seed, o_.hours, real_s, o_.rate, c.sessions, double(c.session_ns) / 1e9 / real_s,
           hangups_, inits_, failed_inits_, epochs_sent_, noise_lines_, c.expected, c.delivered,
           c.lost, c.wrong, c.outside, c.status_errors + status_errors_, before.descriptors,
           after.descriptors, before.threads, after.threads, heap_before.rss_kb, heap_after.rss_kb,
           fast ? "ok" : "SLOW", heap_flat ? "flat" : "GREW", ok ? "PASS" : "FAIL");
    fflush(stdout);
    running_soak = nullptr;
    return ok ? 0 : 1;
}

// Runs the soak again inside the device sandbox, where the modem's ports can
// appear at their fixed paths; 77 when the machine cannot make one.
int run_sandboxed(char** argv, double eintr_one_in) {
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
    if (eintr_one_in > 0) {
        // The module's own interruptible calls fail with EINTR now and then,
        // besides the signals: every retry loop runs often.
        setenv("LD_PRELOAD",
               (std::string(CORVANE_BINARY_DIR) + "/gps/tests/libgps_eintr_fault.so").c_str(), 1);
        setenv("CORVANE_EINTR_ONE_IN", std::to_string(int(eintr_one_in)).c_str(), 1);
    }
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
            "[--seed N] [--slack-ms MS] [--hangup-minutes M] [--latency-factor F] "
            "[--latency-allowance-ms MS] [--signal-ms MS] [--eintr-one-in N]\n");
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
            // The numeric options; only the two that switch something off take 0.
            static const struct {
                const char* name;
                double Options::*field;
                bool zero_allowed;
            } kNumbers[] = {
                {"--hours", &Options::hours, false},
                {"--rate", &Options::rate, false},
                {"--slack-ms", &Options::slack_ms, false},
                {"--latency-factor", &Options::latency_factor, false},
                {"--latency-allowance-ms", &Options::latency_allowance_ms, false},
                {"--signal-ms", &Options::signal_ms, true},
                {"--eintr-one-in", &Options::eintr_one_in, true},
                {"--hangup-minutes", &Options::hangup_minutes, false},
            };
            auto option = std::find_if(std::begin(kNumbers), std::end(kNumbers),
                                       [&a](const auto& n) { return a == n.name; });
            if (option == std::end(kNumbers)) return usage();
            const double d = strtod(v, &end);
            if (!(d >= 0) || d > 1e6 || (d == 0 && !option->zero_allowed)) return usage();
            o.*(option->field) = d;
        }
        if (errno != 0 || end == v || *end) return usage();
    }
    if (!getenv("CORVANE_SOAK_SANDBOXED")) return run_sandboxed(argv, o.eintr_one_in);
    return Soak(o).run();
}
