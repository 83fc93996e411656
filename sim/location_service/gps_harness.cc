/*
 * Loads the GPS module through the hardware-module loader, opens its device and keeps its
 * interface, then records what the module sends back. File-scope callbacks forward each call to
 * the one live Harness through `current`, and `record` stamps the monotonic time before handing
 * the event to the Recorder. The Recorder stores events under its mutex, wakes waiters, then calls
 * the listener. `create_thread` is the module's thread callback; each new thread runs
 * `thread_main`, which adds itself to `finished_` when it ends, and those threads are joined later
 * by the next thread request or by `join_delivery_threads`. Event formatting and a count of this
 * process's descriptors and threads for leak checks are also here.
 */
#include "gps_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <hardware/hardware.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace corvane::gps_harness {

namespace {

// Set by the first constructor and cleared by its destructor; while null, `record` drops events
// and `create_thread` refuses without recording anything.
Harness* current = nullptr;  // the platform's callbacks carry no context

// The time is taken before the Recorder's lock, so when several threads deliver at once the stored
// order can differ slightly from `at_ns` order.
void record(Event e) {
    e.at_ns = monotonic_ns();
    if (current) current->recorder().add(std::move(e));
}

void on_location(GpsLocation* location) {
    Event e{EventKind::Location};
    e.location = *location;
    record(std::move(e));
}

void on_status(GpsStatus* status) {
    Event e{EventKind::Status};
    e.status = status->status;
    record(std::move(e));
}

void on_sv_status(GpsSvStatus* sv) {
    Event e{EventKind::SvStatus};
    e.sv = *sv;
    record(std::move(e));
}

// A null pointer or a length of zero or less leaves the text empty while `nmea_length` keeps the
// raw argument, so `format_event` still shows a length such as -1.
void on_nmea(GpsUtcTime timestamp, const char* nmea, int length) {
    Event e{EventKind::Nmea};
    e.nmea_timestamp = timestamp;
    e.nmea_length = length;
    if (nmea && length > 0) e.nmea.assign(nmea, size_t(length));
    record(std::move(e));
}

void on_capabilities(uint32_t capabilities) {
    Event e{EventKind::Capabilities};
    e.capabilities = capabilities;
    record(std::move(e));
}

// The module never takes wake locks; these only have to exist.
void on_acquire_wakelock() {}
void on_release_wakelock() {}

// Allocated by `create_thread` and deleted by the new thread once `start` returns. The name is a
// copy, so the module's string need not outlive the request.
struct ThreadStart {
    Harness* harness;
    std::string name;
    void (*start)(void*);
    void* arg;
};

// Delivery threads do little; a small stack keeps a 32-bit process with
// many of them well inside its address space.
constexpr size_t kDeliveryStack = 256 * 1024;

}  // namespace

// Example: tv_sec 2 and tv_nsec 5 give 2000000005.
int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Notifying before the listener runs means waiters see the event even if the listener blocks. The
// listener is copied under the lock and called outside it, so it can use the Recorder without
// deadlocking.
void Recorder::add(Event e) {
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        listener = listener_;
    }
    changed_.notify_all();
    if (listener) listener(e);
}

std::vector<Event> Recorder::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t Recorder::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

// The predicate runs under the lock, on the live vector, at once and again after each `add`.
// Returns false if it still fails when the timeout ends.
bool Recorder::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                        int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return pred(events_); });
}

void Recorder::set_listener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

void Recorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

// Every failure sets `error_` and leaves `gps_` null, so `ok()` is false. A refused second harness
// never sets `current`, so its destructor leaves the first one registered.
Harness::Harness() {
    if (current) {
        error_ = "only one GPS harness at a time";
        return;
    }
    current = this;
    int err = hw_get_module(GPS_HARDWARE_MODULE_ID, &module_);
    if (err != 0) {
        error_ = std::string("hw_get_module(\"gps\") failed: ") + strerror(-err);
        return;
    }
    hw_device_t* device = nullptr;
    err = module_->methods->open(module_, GPS_HARDWARE_MODULE_ID, &device);
    if (err != 0 || !device) {
        error_ = "the module's open failed: " + std::to_string(err);
        return;
    }
    device_ = reinterpret_cast<gps_device_t*>(device);
    gps_ = device_->get_gps_interface(device_);
    if (!gps_) error_ = "the device has no GPS interface";
}

// Waits for the delivery threads before clearing `current`, so their last callbacks are still
// recorded.
Harness::~Harness() {
    join_delivery_threads(60000);
    // The platform owns the device record; the module offers no close.
    free(device_);
    if (current == this) current = nullptr;
}

// The `nulls` flags affect only the five data callbacks; the wake-lock and thread callbacks are
// always set.
GpsCallbacks Harness::callbacks(const NullCallbacks& nulls) const {
    GpsCallbacks cb{};
    cb.size = sizeof(cb);
    cb.location_cb = nulls.location ? nullptr : on_location;
    cb.status_cb = nulls.status ? nullptr : on_status;
    cb.sv_status_cb = nulls.sv_status ? nullptr : on_sv_status;
    cb.nmea_cb = nulls.nmea ? nullptr : on_nmea;
    cb.set_capabilities_cb = nulls.capabilities ? nullptr : on_capabilities;
    cb.acquire_wakelock_cb = on_acquire_wakelock;
    cb.release_wakelock_cb = on_release_wakelock;
    cb.create_thread_cb = create_thread;
    return cb;
}

int Harness::init(const NullCallbacks& nulls) {
    GpsCallbacks cb = callbacks(nulls);
    return gps_->init(&cb);
}

void Harness::refuse_threads(int n) {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    refuse_threads_ = n;
}

void Harness::slow_threads(int ms) {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    slow_threads_ms_ = ms;
}

// Static because the module calls it as a plain function. Any delay is served outside the lock, so
// other harness calls are not held up. Refused requests are recorded as refused and return a zero
// handle.
pthread_t Harness::create_thread(const char* name, void (*start)(void*), void* arg) {
    Harness* h = current;
    Event e{EventKind::ThreadRequest};
    e.thread_name = name ? name : "";
    if (!h) return pthread_t();
    int delay_ms;
    {
        std::lock_guard<std::mutex> lock(h->threads_mutex_);
        delay_ms = h->slow_threads_ms_;
    }
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    {
        std::lock_guard<std::mutex> lock(h->threads_mutex_);
        h->reap_finished_locked();
        if (h->refuse_threads_ > 0) {
            h->refuse_threads_--;
            e.thread_refused = true;
        }
    }
    if (e.thread_refused) {
        record(std::move(e));
        return pthread_t();
    }
    // Recorded before the thread exists, so the ThreadRequest event comes before any callback from
    // that thread.
    record(e);

    auto* ts = new ThreadStart{h, e.thread_name, start, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kDeliveryStack);
    pthread_t thread;
    {
        std::lock_guard<std::mutex> lock(h->threads_mutex_);
        // Counted before `pthread_create`, so a thread that ends at once cannot make
        // `join_delivery_threads` see zero too early or drive the count below zero.
        h->live_threads_++;
    }
    int err = pthread_create(&thread, &attr, thread_main, ts);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete ts;
        std::lock_guard<std::mutex> lock(h->threads_mutex_);
        h->live_threads_--;
        h->threads_changed_.notify_all();
        return pthread_t();
    }
    return thread;
}

void* Harness::thread_main(void* arg) {
    ThreadStart* ts = static_cast<ThreadStart*>(arg);
    Harness* h = ts->harness;
    // Linux thread names hold at most 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), ts->name.substr(0, 15).c_str());
    ts->start(ts->arg);
    delete ts;
    std::lock_guard<std::mutex> lock(h->threads_mutex_);
    // A thread cannot join itself; it is listed here and joined by a later reap.
    h->finished_.push_back(pthread_self());
    h->live_threads_--;
    h->threads_changed_.notify_all();
    return nullptr;
}

// The caller must hold `threads_mutex_`. A listed thread may still be returning from
// `thread_main`; `pthread_join` waits for that.
void Harness::reap_finished_locked() {
    for (pthread_t t : finished_) pthread_join(t, nullptr);
    finished_.clear();
}

// Finished threads are reaped even when the wait times out and false is returned.
bool Harness::join_delivery_threads(int timeout_ms) {
    std::unique_lock<std::mutex> lock(threads_mutex_);
    bool done = threads_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                          [&] { return live_threads_ == 0; });
    reap_finished_locked();
    return done;
}

int Harness::live_delivery_threads() const {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    return live_threads_;
}

const char* status_name(GpsStatusValue status) {
    switch (status) {
        case GPS_STATUS_NONE:
            return "NONE";
        case GPS_STATUS_SESSION_BEGIN:
            return "SESSION_BEGIN";
        case GPS_STATUS_SESSION_END:
            return "SESSION_END";
        case GPS_STATUS_ENGINE_ON:
            return "ENGINE_ON";
        case GPS_STATUS_ENGINE_OFF:
            return "ENGINE_OFF";
    }
    return "UNKNOWN";
}

std::string format_event(const Event& e) {
    char buf[256];
    std::string line;
    switch (e.kind) {
        case EventKind::Location: {
            const GpsLocation& l = e.location;
            snprintf(buf, sizeof buf,
                     "location flags=0x%04x lat=%.6f lon=%.6f alt=%.2f speed=%.3f bearing=%.2f "
                     "accuracy=%.2f time=%" PRId64,
                     unsigned(l.flags), l.latitude, l.longitude, l.altitude, double(l.speed),
                     double(l.bearing), double(l.accuracy), int64_t(l.timestamp));
            line = buf;
            break;
        }
        case EventKind::Status:
            line = std::string("status ") + status_name(e.status);
            break;
        case EventKind::SvStatus: {
            snprintf(buf, sizeof buf, "sv count=%d used=0x%08x list=", e.sv.num_svs,
                     unsigned(e.sv.used_in_fix_mask));
            line = buf;
            // Bounded by `GPS_MAX_SVS` as well as `num_svs`. Each satellite is written as
            // prn/snr/elevation/azimuth, for example "5/38/45/120".
            for (int i = 0; i < e.sv.num_svs && i < GPS_MAX_SVS; i++) {
                const GpsSvInfo& s = e.sv.sv_list[i];
                snprintf(buf, sizeof buf, "%s%d/%.0f/%.0f/%.0f", i ? "," : "", s.prn, double(s.snr),
                         double(s.elevation), double(s.azimuth));
                line += buf;
            }
            break;
        }
        case EventKind::Nmea:
            snprintf(buf, sizeof buf, "nmea length=%d time=%" PRId64 " text=", e.nmea_length,
                     int64_t(e.nmea_timestamp));
            // Escaping keeps the CR and LF that end NMEA sentences, and any blanks, from splitting
            // the event across lines.
            line = buf + escape(e.nmea);
            break;
        case EventKind::Capabilities:
            line = "caps " + std::to_string(e.capabilities);
            break;
        case EventKind::ThreadRequest:
            line = "thread " + e.thread_name + (e.thread_refused ? " refused" : "");
            break;
    }
    // Milliseconds to three places: an `at_ns` of 1234567890 gives " at=1234.568".
    snprintf(buf, sizeof buf, " at=%.3f", double(e.at_ns) / 1e6);
    return line + buf;
}

Resources count_resources() {
    Resources r;
    if (DIR* d = opendir("/proc/self/fd")) {
        int own = dirfd(d);
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] == '.') continue;
            int fd = atoi(entry->d_name);
            // Skips the descriptor that `opendir` itself opened for this listing.
            if (fd == own) continue;
            r.descriptors++;
            int flags = fcntl(fd, F_GETFD);
            // If `fcntl` fails, for example because the descriptor closed after it was listed, the
            // descriptor is counted in the total but not as inheritable.
            if (flags >= 0 && !(flags & FD_CLOEXEC)) r.inheritable_descriptors++;
        }
        closedir(d);
    }
    // Each entry other than "." and ".." is one thread of this process.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') r.threads++;
        closedir(d);
    }
    return r;
}

}  // namespace corvane::gps_harness
