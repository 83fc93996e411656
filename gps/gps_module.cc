// The module's face towards the platform: the exported module record, the
// device record, the GPS interface and its two extension tables, and the
// lifecycle of the state record from init to cleanup.
#include <errno.h>
#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gps_engine.h"
#include "gps_log.h"
#include "gps_retry.h"
#include "gps_state.h"
#include "modem_link.h"

GpsModuleState _gps_state;

namespace {

// True while callback_sem is initialised (a failed sem_init leaves the
// module initialised but without one).
bool semaphore_ready;

// The platform is meant to call one operation at a time, but two of its
// threads calling at once (two cleanups; init, cleanup and start racing)
// would join one thread twice or read a record being cleared. Every
// operation that touches the record takes this lock, except when it is made
// from inside a callback whose delivery holds callback_sem: a cleanup
// holding the lock waits for that delivery, so taking it there would wait
// on itself. Such calls need no lock, as a cleanup cannot clear the record
// or close a descriptor before the delivery has released the semaphore.
pthread_mutex_t entry_lock = PTHREAD_MUTEX_INITIALIZER;

class EntryLock {
  public:
    EntryLock() : held_(!gps_in_delivery()) {
        if (held_) pthread_mutex_lock(&entry_lock);
    }
    ~EntryLock() {
        if (held_) pthread_mutex_unlock(&entry_lock);
    }
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;

  private:
    const bool held_;
};

// Set while a cleanup tears the module down: an init from inside the last
// deliveries is refused rather than kept for a record about to be cleared.
bool closing;

void close_descriptor(int* fd) {
    // Never retried: on Linux the descriptor is gone even when close is interrupted.
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Start and stop never wait for room: the queue only fills when the reader
// thread has ended and nobody will act on the commands any more.
void send_command(GpsModuleState* s, unsigned char command) {
    // MSG_NOSIGNAL: a command can never cost the platform a SIGPIPE.
    gps_retry([&] { return send(s->control[0], &command, 1, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

// The quit command must get through, so a queue full of stale commands is
// emptied to make room for it.
void send_quit(GpsModuleState* s) {
    const unsigned char quit = GPS_CMD_QUIT;
    for (;;) {
        if (gps_retry([&] { return send(s->control[0], &quit, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }) ==
            1)
            return;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        char stale[256];
        gps_retry([&] { return recv(s->control[1], stale, sizeof stale, MSG_DONTWAIT); });
    }
}

// Releases everything init acquired and leaves the module as freshly loaded.
void gps_state_done(GpsModuleState* s) {
    __atomic_store_n(&closing, true, __ATOMIC_RELAXED);
    if (s->reader_thread != pthread_t()) {
        send_quit(s);
        // The reader thread ends any session, and so the timer thread, on its way out.
        pthread_join(s->reader_thread, nullptr);
    }
    // The last delivery thread (engine off) may still be running on this
    // record, and its callback may still call stop or start; it releases the
    // semaphore as its very last use of the record. Only then is anything closed.
    if (semaphore_ready) gps_sem_wait(s);
    gps_set_lifecycle(s, GPS_LIFECYCLE_DOWN);
    close_descriptor(&s->control[0]);
    close_descriptor(&s->control[1]);
    if (s->at_fd >= 0) modem_send_end(s->at_fd);
    close_descriptor(&s->data_fd);
    close_descriptor(&s->at_fd);
    if (semaphore_ready) {
        sem_destroy(&s->callback_sem);
        semaphore_ready = false;
    }
    memset(s, 0, sizeof(*s));
    __atomic_store_n(&closing, false, __ATOMIC_RELAXED);
}

int gps_init(GpsCallbacks* callbacks) {
    GpsModuleState* s = &_gps_state;
    if (!callbacks) return -1;
    if (gps_in_delivery()) {
        // This thread holds callback_sem for its callback, so the running
        // threads cannot read the callbacks now: they are copied without a
        // wait, which would wait on itself.
        if (__atomic_load_n(&closing, __ATOMIC_RELAXED)) return -1;
        s->callbacks = *callbacks;
        return 0;
    }
    EntryLock lock;
    if (gps_lifecycle(s) != GPS_LIFECYCLE_DOWN) {
        if (s->data_fd < 0) return -1;
        // The running threads read the callbacks only under callback_sem.
        gps_sem_wait(s);
        s->callbacks = *callbacks;
        sem_post(&s->callback_sem);
        return 0;
    }

    gps_set_lifecycle(s, GPS_LIFECYCLE_IDLE);
    s->control[0] = s->control[1] = -1;
    s->data_fd = s->at_fd = -1;
    gps_set_fix_interval(s, 1000);
    if (sem_init(&s->callback_sem, 0, 1) != 0) return -1;
    semaphore_ready = true;

    // From here on a failure leaves the module half-initialised on purpose:
    // `lifecycle` stays IDLE with both ports closed, so every later init
    // returns -1 at once without touching the absent modem again, while
    // start, stop and set_position_mode are accepted, until the platform's
    // cleanup resets the record and the next init tries the ports afresh.
    // Shown by gps_modem.init_with_the_modem_absent_fails_until_cleanup and
    // gps_modem.init_with_only_the_at_port_absent_closes_the_data_port_again.
    s->data_fd = open_serialport(GPS_DATA_PORT);
    if (s->data_fd < 0) {
        GPS_LOG("could not open gps serial device %s: %s", GPS_DATA_PORT, GPS_ERRNO_TEXT(errno));
        return -1;
    }
    s->at_fd = open_serialport(GPS_AT_PORT);
    if (s->at_fd < 0) {
        GPS_LOG("could not open gps serial device %s: %s", GPS_AT_PORT, GPS_ERRNO_TEXT(errno));
        close_descriptor(&s->data_fd);
        return -1;
    }
    modem_send_start_sequence(s->at_fd);

    if (socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, s->control) != 0) {
        GPS_LOG("could not create thread control socket pair: %s", GPS_ERRNO_TEXT(errno));
        s->control[0] = s->control[1] = -1;
        gps_state_done(s);
        return -1;
    }
    // The reader thread reports capabilities and status as soon as it runs.
    s->callbacks = *callbacks;
    int err = pthread_create(&s->reader_thread, nullptr, gps_state_thread, s);
    if (err != 0) {
        s->reader_thread = pthread_t();
        GPS_LOG("could not create gps thread: %s", GPS_ERRNO_TEXT(err));
        gps_state_done(s);
        return -1;
    }
    return 0;
}

int gps_start() {
    EntryLock lock;
    if (gps_lifecycle(&_gps_state) == GPS_LIFECYCLE_DOWN) return -1;
    send_command(&_gps_state, GPS_CMD_START);
    return 0;
}

int gps_stop() {
    EntryLock lock;
    if (gps_lifecycle(&_gps_state) == GPS_LIFECYCLE_DOWN) return -1;
    send_command(&_gps_state, GPS_CMD_STOP);
    return 0;
}

void gps_cleanup() {
    // Cleanup joins the reader thread, which may be waiting for the very
    // semaphore this delivery holds. Refused rather than made to work: the
    // caller's delivery thread would have to outlive the record it runs on.
    if (gps_in_delivery()) {
        GPS_LOG("cleanup called from inside a callback: refused, call it from another thread");
        return;
    }
    EntryLock lock;
    if (gps_lifecycle(&_gps_state) != GPS_LIFECYCLE_DOWN) gps_state_done(&_gps_state);
}

int gps_inject_time(GpsUtcTime, int64_t, int) {
    return 0;
}

int gps_inject_location(double, double, float) {
    return 0;
}

void gps_delete_aiding_data(GpsAidingData) {}

int gps_set_position_mode(GpsPositionMode, GpsPositionRecurrence, uint32_t min_interval, uint32_t,
                          uint32_t) {
    EntryLock lock;
    if (gps_lifecycle(&_gps_state) == GPS_LIFECYCLE_DOWN) return -1;
    gps_set_fix_interval(&_gps_state, min_interval);
    return 0;
}

int xtra_init(GpsXtraCallbacks* callbacks) {
    EntryLock lock;
    if (callbacks) _gps_state.xtra_callbacks = *callbacks;
    return 0;
}

int xtra_inject_xtra_data(char*, int) {
    return 0;
}

const GpsXtraInterface sGpsXtraInterface = {
    sizeof(GpsXtraInterface),
    xtra_init,
    xtra_inject_xtra_data,
};

void agps_init(AGpsCallbacks* callbacks) {
    EntryLock lock;
    if (callbacks && gps_lifecycle(&_gps_state) != GPS_LIFECYCLE_DOWN)
        _gps_state.agps_callbacks = *callbacks;
}

int agps_conn_open(const char*) {
    return 0;
}

int agps_conn_closed() {
    return 0;
}

int agps_conn_failed() {
    return 0;
}

// The modem's own assistance server is used; the platform's is not.
int agps_set_server(AGpsType, const char*, int) {
    return 0;
}

const AGpsInterface sAGpsInterface = {
    sizeof(AGpsInterface), agps_init,        agps_conn_open,
    agps_conn_closed,      agps_conn_failed, agps_set_server,
};

const void* gps_get_extension(const char* name) {
    if (!name) return nullptr;
    if (strcmp(name, GPS_XTRA_INTERFACE) == 0) return &sGpsXtraInterface;
    if (strcmp(name, AGPS_INTERFACE) == 0) return &sAGpsInterface;
    return nullptr;
}

const GpsInterface sGpsInterface = {
    sizeof(GpsInterface),  gps_init,          gps_start,           gps_stop,
    gps_cleanup,           gps_inject_time,   gps_inject_location, gps_delete_aiding_data,
    gps_set_position_mode, gps_get_extension,
};

const GpsInterface* gps_get_hardware_interface(struct gps_device_t*) {
    return &sGpsInterface;
}

int open_gps(const struct hw_module_t* module, const char*, struct hw_device_t** device) {
    auto* dev = static_cast<gps_device_t*>(calloc(1, sizeof(gps_device_t)));
    if (!dev) return -ENOMEM;
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.version = 0;
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->get_gps_interface = gps_get_hardware_interface;
    *device = &dev->common;
    return 0;
}

hw_module_methods_t gps_module_methods = {open_gps};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    HARDWARE_MODULE_TAG, 1,       0,  GPS_HARDWARE_MODULE_ID, "GPS Module", "Ostrane",
    &gps_module_methods, nullptr, {},
};
}
