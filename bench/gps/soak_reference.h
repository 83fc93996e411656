// What the machine itself costs, measured in the same run as the module:
// the soak makes the same kinds of wake-up the module makes, so a loaded
// machine slows both alike, and the module is judged against them.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace soak {

// Start and stop are one non-blocking send on a socket pair. Cleanup, the
// end of a session and a hang-up are a thread blocked in epoll woken
// through a descriptor, which has a thread created (256 kB of stack, as the
// platform makes them) that reports back. The reference does both with
// descriptors and threads of its own.
class Reference {
  public:
    Reference();
    ~Reference();
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    bool ok() const { return echo_ != pthread_t(); }
    int64_t send_ns();
    int64_t wake_ns();

  private:
    static void* echo_main(void* arg);
    static void* report_main(void* arg);

    int send_pair_[2] = {-1, -1};
    int wake_pair_[2] = {-1, -1};
    int epoll_fd_ = -1;
    sem_t reported_;
    pthread_t echo_ = pthread_t();
};

// Every few milliseconds wakes from a timed wait, as the module's timer
// does, and has a thread created, as the module has each delivery made,
// and keeps how late the new thread ran against the wait's deadline: the
// worst of each tenth of a second, for the last few minutes. (A loaded
// machine runs a new thread later than a woken one.)
class WakeProbe {
  public:
    WakeProbe();
    ~WakeProbe();
    WakeProbe(const WakeProbe&) = delete;
    WakeProbe& operator=(const WakeProbe&) = delete;

    // The latest wake-up between the two times (CLOCK_MONOTONIC ns).
    int64_t worst_ns(int64_t from_ns, int64_t to_ns) const;
    // Held by the probe while its thread lives: whoever counts the process's
    // threads holds it meanwhile.
    std::mutex& quiet() { return quiet_; }

  private:
    static void* main(void* arg);
    static void* ran(void* arg);

    static constexpr int64_t kBucketNs = 100000000;
    static constexpr size_t kBuckets = 3000;
    mutable std::mutex mutex_;
    std::mutex quiet_;
    std::vector<int64_t> worst_;  // per bucket, indexed by time / kBucketNs % kBuckets
    std::vector<int64_t> stamp_;  // which bucket time each slot holds
    pthread_mutex_t wait_mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t woken_;
    bool quit_ = false;
    pthread_t thread_ = pthread_t();
};

// Timings of one kind of call: the module's, the reference's taken right
// after it, and the worst wake-up the probe saw while the module's call
// ran. A call is within its limit when it took at most `factor` times the
// reference, plus what the machine cost meanwhile (the worst wake-up, for
// each of the module's few thread hand-overs), plus the allowance. Single
// calls can be unlucky either way; the module is slow when at least half
// of its calls, and at least two, are over their limits.
struct LatencyJudgement {
    explicit LatencyJudgement(std::string n) : name(std::move(n)) {}
    std::string name;
    std::vector<double> module_ms, reference_ms, over_ms;

    void add(double module, double reference, double machine, double factor, double allowance) {
        module_ms.push_back(module);
        reference_ms.push_back(reference);
        over_ms.push_back(module - (factor * reference + 2 * machine + allowance));
    }
    static double percentile(std::vector<double> v, double p);
    size_t over() const {
        size_t n = 0;
        for (double o : over_ms) n += o > 0;
        return n;
    }
    bool pass() const { return over() < 2 || 2 * over() < over_ms.size(); }
    std::string summary() const;
};

}  // namespace soak
