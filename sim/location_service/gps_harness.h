// A stand-in for the platform's location service: loads the GPS module
// through the hardware-module loader, hands it a full set of callbacks,
// creates the delivery threads it asks for (real threads, joined before the
// harness goes away) and records every callback with a copy of its data and
// the monotonic time it came.
#pragma once

#include <corvane/sim/line_escape.h>
#include <hardware/gps.h>
#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::gps_harness {

enum class EventKind { Location, Status, SvStatus, Nmea, Capabilities, ThreadRequest };

struct Event {
    explicit Event(EventKind k) : kind(k) {}
    EventKind kind;
    int64_t at_ns = 0;  // CLOCK_MONOTONIC when the callback came
    GpsLocation location{};
    GpsStatusValue status = 0;
    GpsSvStatus sv{};
    GpsUtcTime nmea_timestamp = 0;
    std::string nmea;     // exactly the bytes the module passed
    int nmea_length = 0;  // the length argument as passed
    uint32_t capabilities = 0;
    std::string thread_name;  // ThreadRequest: the name the module asked for
    bool thread_refused = false;
};

// Which callbacks the harness hands over as null.
struct NullCallbacks {
    bool location = false, status = false, sv_status = false, nmea = false, capabilities = false;
};

int64_t monotonic_ns();

// Everything the callbacks saw, in arrival order. Thread-safe.
class Recorder {
  public:
    using Listener = std::function<void(const Event&)>;
    void add(Event e);
    std::vector<Event> events() const;
    size_t size() const;
    // Waits until pred holds over all events so far, up to timeout_ms.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred, int timeout_ms);
    // Called (on the callback's own thread, outside the lock) for each event.
    void set_listener(Listener listener);
    void clear();

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    Listener listener_;
};

class Harness {
  public:
    // Loads the module; check ok() and error() before use. Only one harness
    // may exist at a time, since the platform's callbacks carry no context.
    Harness();
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    bool ok() const { return gps_ != nullptr; }
    const std::string& error() const { return error_; }
    const hw_module_t* module() const { return module_; }
    gps_device_t* device() const { return device_; }
    const GpsInterface* gps() const { return gps_; }
    Recorder& recorder() { return recorder_; }

    // The callback record with the chosen callbacks left null.
    GpsCallbacks callbacks(const NullCallbacks& nulls = {}) const;
    int init(const NullCallbacks& nulls = {});

    // The next n thread requests are refused (the platform could not create them).
    void refuse_threads(int n);
    // Each later thread request takes ms milliseconds before the thread is
    // created: a platform slow to create threads.
    void slow_threads(int ms);
    // Waits until every delivery thread created so far has ended and joins them.
    bool join_delivery_threads(int timeout_ms);
    int live_delivery_threads() const;

  private:
    static pthread_t create_thread(const char* name, void (*start)(void*), void* arg);
    static void* thread_main(void* arg);
    void reap_finished_locked();

    std::string error_;
    const hw_module_t* module_ = nullptr;
    gps_device_t* device_ = nullptr;
    const GpsInterface* gps_ = nullptr;
    Recorder recorder_;

    mutable std::mutex threads_mutex_;
    std::condition_variable threads_changed_;
    int live_threads_ = 0;
    int refuse_threads_ = 0;
    int slow_threads_ms_ = 0;
    std::vector<pthread_t> finished_;
};

// Text forms used by the program's output and the tests.
const char* status_name(GpsStatusValue status);
using corvane::sim::escape;
std::string format_event(const Event& e);

// Open descriptors and threads of this process, for leak checks.
struct Resources {
    int descriptors = 0;
    int inheritable_descriptors = 0;  // open without close-on-exec
    int threads = 0;
};
Resources count_resources();

}  // namespace corvane::gps_harness
