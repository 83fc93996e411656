/*
 * Times the machine's own cost of two kinds of wake-up, watches how late new threads run, and
 * formats latency percentiles. Reference::send_ns times a single non-blocking send on a socket
 * pair. wake_ns writes a byte to a second pair; the echo thread wakes from epoll, reads it,
 * creates and joins a reporter thread, and that thread posts the semaphore wake_ns waits on.
 * WakeProbe's thread wakes from 5 ms timed waits, creates a thread each time and keeps the worst
 * lateness per 100 ms bucket in a ring of 3000 buckets, which is five minutes.
 */
#include "soak_reference.h"

#include <errno.h>
#include <fcntl.h>
#include <gps_harness.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace soak {

using corvane::gps_harness::monotonic_ns;

namespace {

constexpr size_t kDeliveryStack = 256 * 1024;

void sem_wait_fully(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}

}  // namespace

Reference::Reference() {
    // The semaphore is set up before anything can fail, so the destructor can always destroy it;
    // any later failure leaves echo_ unset and ok() false.
    sem_init(&reported_, 0, 0);
    if (socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, send_pair_) != 0 ||
        socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_pair_) != 0)
        return;
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) return;
    // Non-blocking, so a readiness report with nothing to read sends the echo thread back to epoll
    // instead of blocking it in read.
    fcntl(wake_pair_[1], F_SETFL, fcntl(wake_pair_[1], F_GETFL) | O_NONBLOCK);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = wake_pair_[1];
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_pair_[1], &event) != 0) return;
    if (pthread_create(&echo_, nullptr, echo_main, this) != 0) echo_ = pthread_t();
}

Reference::~Reference() {
    if (echo_ != pthread_t()) {
        // A zero byte is the echo thread's signal to return.
        const unsigned char quit = 0;
        while (send(wake_pair_[0], &quit, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
        pthread_join(echo_, nullptr);
    }
    for (int fd : {send_pair_[0], send_pair_[1], wake_pair_[0], wake_pair_[1], epoll_fd_})
        if (fd >= 0) close(fd);
    sem_destroy(&reported_);
}

int64_t Reference::send_ns() {
    const unsigned char byte = 1;
    const int64_t t0 = monotonic_ns();
    // MSG_DONTWAIT keeps the send from blocking and its result is not checked; the drain that
    // follows is left out of the time taken.
    while (send(send_pair_[0], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
    const int64_t took = monotonic_ns() - t0;
    unsigned char drain[16];
    // Draining after every send keeps the pair's buffer from filling over many calls.
    while (recv(send_pair_[1], drain, sizeof drain, MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
    return took;
}

int64_t Reference::wake_ns() {
    const unsigned char wake = 1;
    const int64_t t0 = monotonic_ns();
    while (send(wake_pair_[0], &wake, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    // The time covers the epoll wake-up, the thread's creation and its run.
    sem_wait_fully(&reported_);
    return monotonic_ns() - t0;
}

void* Reference::report_main(void* arg) {
    sem_post(static_cast<sem_t*>(arg));
    return nullptr;
}

void* Reference::echo_main(void* arg) {
    auto* r = static_cast<Reference*>(arg);
    for (;;) {
        epoll_event event;
        const int count = epoll_wait(r->epoll_fd_, &event, 1, -1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return nullptr;
        unsigned char byte = 0;
        ssize_t n;
        while ((n = read(r->wake_pair_[1], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) continue;
        if (byte == 0) return nullptr;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kDeliveryStack);
        pthread_t reporter;
        // If the thread cannot be created the semaphore is still posted, so wake_ns does not wait
        // forever.
        if (pthread_create(&reporter, &attr, report_main, &r->reported_) == 0)
            pthread_join(reporter, nullptr);
        else
            sem_post(&r->reported_);
        pthread_attr_destroy(&attr);
    }
}

// Bucket numbers come from monotonic time and are never negative, so a stamp of -1 matches no
// bucket until the slot is written.
WakeProbe::WakeProbe() : worst_(kBuckets, 0), stamp_(kBuckets, -1) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The deadlines are built from monotonic_ns, so the wait must use the same clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&woken_, &attr);
    pthread_condattr_destroy(&attr);
    if (pthread_create(&thread_, nullptr, main, this) != 0) thread_ = pthread_t();
}

WakeProbe::~WakeProbe() {
    // quit_ is set under wait_mutex_, which the thread holds except while it waits, so the signal
    // cannot slip in between its check of quit_ and its wait.
    pthread_mutex_lock(&wait_mutex_);
    quit_ = true;
    pthread_cond_signal(&woken_);
    pthread_mutex_unlock(&wait_mutex_);
    if (thread_ != pthread_t()) pthread_join(thread_, nullptr);
    pthread_cond_destroy(&woken_);
}

void* WakeProbe::ran(void* arg) {
    *static_cast<int64_t*>(arg) = monotonic_ns();
    return nullptr;
}

void* WakeProbe::main(void* arg) {
    auto* p = static_cast<WakeProbe*>(arg);
    constexpr int64_t kPauseNs = 5000000;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kDeliveryStack);
    pthread_mutex_lock(&p->wait_mutex_);
    while (!p->quit_) {
        const int64_t due = monotonic_ns() + kPauseNs;
        timespec deadline = {time_t(due / 1000000000), long(due % 1000000000)};
        // A return of zero is a signal or a spurious wake-up, so the wait resumes; the loop ends
        // on the timeout or on quit.
        while (!p->quit_ && pthread_cond_timedwait(&p->woken_, &p->wait_mutex_, &deadline) == 0) {
        }
        int64_t now = monotonic_ns();
        pthread_t thread;
        {
            // quiet_ is held across the create and join, so anyone counting threads while holding
            // it never sees the probe's thread.
            std::lock_guard<std::mutex> quiet(p->quiet_);
            if (pthread_create(&thread, &attr, ran, &now) == 0) pthread_join(thread, nullptr);
        }
        // ran overwrites now with the time the new thread ran; if creation fails, now stays the
        // wake-up time.
        const int64_t late = std::max<int64_t>(0, now - due);
        // For example, now = 12,345,000,000 ns gives bucket 123 and slot 123 % 3000 = 123.
        const int64_t bucket = now / kBucketNs;
        std::lock_guard<std::mutex> lock(p->mutex_);
        const size_t slot = size_t(bucket % int64_t(kBuckets));
        // The slot last held an older bucket, so its worst value is reset.
        if (p->stamp_[slot] != bucket) {
            p->stamp_[slot] = bucket;
            p->worst_[slot] = 0;
        }
        p->worst_[slot] = std::max(p->worst_[slot], late);
    }
    pthread_mutex_unlock(&p->wait_mutex_);
    pthread_attr_destroy(&attr);
    return nullptr;
}

int64_t WakeProbe::worst_ns(int64_t from_ns, int64_t to_ns) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t worst = 0;
    int64_t first = from_ns / kBucketNs, last = to_ns / kBucketNs;
    // Older than the ring holds: the worst that it holds stands for it.
    if (last - first >= int64_t(kBuckets)) first = last - int64_t(kBuckets) + 1;
    for (int64_t b = first; b <= last; b++) {
        const size_t slot = size_t(b % int64_t(kBuckets));
        // Slots that were overwritten or never written fail the stamp check and are skipped.
        if (stamp_[slot] == b) worst = std::max(worst, worst_[slot]);
    }
    return worst;
}

double LatencyJudgement::percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The index is the nearest rank: with five values, p = 0.9 gives 4.1, so index 4, and p = 0.5
    // gives 2.5, so index 2.
    const size_t at = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[at];
}

std::string LatencyJudgement::summary() const {
    char text[256];
    snprintf(text, sizeof text,
             "%s n=%zu p50/p90/max module=%.2f/%.2f/%.2f reference=%.2f/%.2f/%.2f "
             "over_limit=%zu %s",
             name.c_str(), module_ms.size(), percentile(module_ms, 0.5), percentile(module_ms, 0.9),
             percentile(module_ms, 1.0), percentile(reference_ms, 0.5),
             percentile(reference_ms, 0.9), percentile(reference_ms, 1.0), over(),
             pass() ? "ok" : "SLOW");
    return text;
}

}  // namespace soak
