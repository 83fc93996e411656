// Who holds callback_sem for each delivery. The requester waits on it and
// asks the platform for a thread; the thread's body runs the callback and
// posts it (hand_over posts it instead when the platform refuses).
//
//   delivery         waits on callback_sem             posts it
//   ---------------  --------------------------------  ---------------------------------
//   capabilities     reader thread, only to read the   reader thread, before the thread
//                    callbacks                          is asked for: the callback runs
//                                                      holding nothing
//   status           reader thread (report_status)     gps_status_thread_cb
//   raw NMEA         reader thread (handle_chunk),     gps_nmea_thread_cb; the reader
//                    then again until the text is out  posts once it has parsed the chunk
//   location         timer thread                      gps_location_thread_cb
//   satellites       timer thread                      gps_sv_status_thread_cb
//   (second init)    the platform's thread             the same thread, after the copy
//   (cleanup)        the platform's thread, for the    nobody: the semaphore is destroyed
//                    last delivery (ENGINE_OFF)
//
// A body marks its thread (gps_in_delivery) while it holds the semaphore, so
// that calls made from inside its callback do not wait for it.
#include "gps_engine.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "gps_log.h"
#include "gps_retry.h"
#include "session_pause.h"

void gps_sem_wait(GpsModuleState* s) {
    gps_retry([s] { return sem_wait(&s->callback_sem); });
}

namespace {

// The delivery thread running a callback under callback_sem, zero when none.
// Only one can hold the semaphore, so one slot serves; each thread compares
// it only with itself, so a relaxed access is enough.
pthread_t delivering_thread;

// Marks the calling thread as the one delivering, for the callback's span.
class DeliveryMark {
  public:
    DeliveryMark() { __atomic_store_n(&delivering_thread, pthread_self(), __ATOMIC_RELAXED); }
    ~DeliveryMark() { __atomic_store_n(&delivering_thread, pthread_t(), __ATOMIC_RELAXED); }
    DeliveryMark(const DeliveryMark&) = delete;
    DeliveryMark& operator=(const DeliveryMark&) = delete;
};

// At most one timer thread runs at a time, so one pause serves every session.
SessionPause timer_pause;

// Asks the platform for a thread running fn(s). The caller holds
// callback_sem and the new thread releases it; when the platform cannot
// create the thread the semaphore is released here, or every later
// delivery and the parsing of NMEA would wait for ever.
void hand_over(GpsModuleState* s, const char* name, void (*fn)(void*)) {
    gps_create_thread create = s->callbacks.create_thread_cb;
    pthread_t thread = create ? create(name, fn, s) : pthread_t();
    if (thread == pthread_t()) {
        GPS_LOG("could not create %s callback thread", name);
        sem_post(&s->callback_sem);
    }
}

// The capability callback takes a number, not a pointer, so it cannot be
// started directly as a thread body; this one carries it over.
void report_capabilities(void* callback) {
    reinterpret_cast<gps_set_capabilities>(callback)(GPS_MODULE_CAPABILITIES);
}

void start_capabilities_thread(GpsModuleState* s) {
    // The callbacks may be replaced by a second init at any time; they are
    // only read under callback_sem.
    gps_sem_wait(s);
    gps_set_capabilities capabilities = s->callbacks.set_capabilities_cb;
    gps_create_thread create = s->callbacks.create_thread_cb;
    sem_post(&s->callback_sem);
    if (capabilities && create)
        create("caps", report_capabilities, reinterpret_cast<void*>(capabilities));
}

void report_status(GpsModuleState* s, GpsStatusValue status) {
    gps_sem_wait(s);
    if (!s->callbacks.status_cb) {
        sem_post(&s->callback_sem);
        return;
    }
    s->gps_status.size = sizeof(s->gps_status);
    s->gps_status.status = status;
    hand_over(s, "status", gps_status_thread_cb);
}

// One chunk from the data port: forwarded raw (stamped with the time of the
// location as it stood before this chunk), then parsed.
void handle_chunk(GpsModuleState* s, const char* data, size_t length) {
    gps_sem_wait(s);
    if (s->callbacks.nmea_cb) {
        memcpy(s->nmea_buffer, data, length);
        s->nmea_buffer[length] = '\0';
        s->nmea_length = int32_t(length);
        hand_over(s, "nmea", gps_nmea_thread_cb);
        // Wait until the platform has the text before the records change.
        gps_sem_wait(s);
    }
    nmea_reader_feed(&s->nmea_reader, data, length);
    sem_post(&s->callback_sem);
}

void read_data(GpsModuleState* s) {
    char buffer[GPS_NMEA_CHUNK];
    const ssize_t n = gps_retry([&] { return read(s->data_fd, buffer, sizeof buffer); });
    // Read errors and end-of-file are dropped: a port that really went away
    // shows up as a hang-up event.
    if (n > 0) handle_chunk(s, buffer, size_t(n));
}

int read_command(GpsModuleState* s) {
    unsigned char command = 255;  // an empty or failed read is no command
    gps_retry([&] { return read(s->control[1], &command, 1); });
    return command;
}

struct Session {
    bool running = false;
};

// False when the timer thread could not be created: the reader thread ends.
bool begin_session(GpsModuleState* s, Session* session) {
    if (session->running) return true;
    report_status(s, GPS_STATUS_SESSION_BEGIN);
    gps_set_lifecycle(s, GPS_LIFECYCLE_SESSION);
    int err = timer_pause.open() ? 0 : EAGAIN;
    if (err == 0) {
        err = pthread_create(&s->timer_thread, nullptr, gps_timer_thread, s);
        if (err != 0) timer_pause.close();
    }
    if (err != 0) {
        GPS_LOG("could not create gps timer thread: %s", GPS_ERRNO_TEXT(err));
        gps_set_lifecycle(s, GPS_LIFECYCLE_IDLE);
        return false;
    }
    session->running = true;
    return true;
}

void end_session(GpsModuleState* s, Session* session) {
    if (!session->running) return;
    gps_set_lifecycle(s, GPS_LIFECYCLE_IDLE);
    // Cuts the timer thread's pause short, so the join returns at once
    // (after a delivery it is handing over, at most) at any interval.
    timer_pause.end();
    pthread_join(s->timer_thread, nullptr);
    timer_pause.close();
    session->running = false;
    report_status(s, GPS_STATUS_SESSION_END);
}

bool watch_input(int epoll_fd, int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return gps_retry([&] { return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event); }) == 0;
}

// Runs until quit, a hang-up or a fatal command failure.
void event_loop(GpsModuleState* s, int epoll_fd, Session* session) {
    for (;;) {
        struct epoll_event events[2];
        const int count = gps_retry([&] { return epoll_wait(epoll_fd, events, 2, -1); });
        if (count < 0) {
            GPS_LOG("epoll_wait() unexpected error: %s", GPS_ERRNO_TEXT(errno));
            continue;
        }
        for (int i = 0; i < count; i++) {
            const int fd = events[i].data.fd;
            if (events[i].events & (EPOLLERR | EPOLLHUP)) {
                GPS_LOG("EPOLLERR or EPOLLHUP after epoll_wait() !?");
                return;
            }
            if (!(events[i].events & EPOLLIN)) continue;
            if (fd == s->control[1]) {
                switch (read_command(s)) {
                    case GPS_CMD_QUIT:
                        return;
                    case GPS_CMD_START:
                        if (!begin_session(s, session)) return;
                        break;
                    case GPS_CMD_STOP:
                        end_session(s, session);
                        break;
                    default:
                        break;
                }
            } else if (fd == s->data_fd) {
                read_data(s);
            } else {
                GPS_LOG("epoll_wait() returned unkown fd %d ?", fd);
            }
        }
    }
}

// Waits one fix interval, or until the session ends; an interval of 0
// means the default second.
void pause_one_interval(GpsModuleState* s) {
    gps_default_fix_interval(s, 1000);
    timer_pause.wait(gps_fix_interval(s));
}

}  // namespace

bool gps_in_delivery() {
    return pthread_equal(__atomic_load_n(&delivering_thread, __ATOMIC_RELAXED), pthread_self());
}

void* gps_state_thread(void* arg) {
    auto* s = static_cast<GpsModuleState*>(arg);
    Session session;
    int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    nmea_reader_reset(&s->nmea_reader);
    if (epoll_fd < 0) {
        GPS_LOG("could not create the gps event set: %s", GPS_ERRNO_TEXT(errno));
    } else if (!watch_input(epoll_fd, s->control[1]) || !watch_input(epoll_fd, s->data_fd)) {
        GPS_LOG("could not watch the gps ports: %s", GPS_ERRNO_TEXT(errno));
    } else {
        start_capabilities_thread(s);
        report_status(s, GPS_STATUS_ENGINE_ON);
        event_loop(s, epoll_fd, &session);
        // The timer thread must not outlive the reader thread: cleanup clears
        // the record it works on.
        end_session(s, &session);
    }
    report_status(s, GPS_STATUS_ENGINE_OFF);
    if (epoll_fd >= 0) close(epoll_fd);
    return nullptr;
}

void* gps_timer_thread(void* arg) {
    auto* s = static_cast<GpsModuleState*>(arg);
    do {
        // The marks are set by the parser under callback_sem, so they are
        // looked at under it too.
        gps_sem_wait(s);
        if (s->nmea_reader.location.flags && s->callbacks.location_cb)
            hand_over(s, "fix", gps_location_thread_cb);
        else
            sem_post(&s->callback_sem);

        gps_sem_wait(s);
        if (s->nmea_reader.satellites_changed && s->callbacks.sv_status_cb)
            hand_over(s, "sv-status", gps_sv_status_thread_cb);
        else
            sem_post(&s->callback_sem);

        pause_one_interval(s);
    } while (gps_lifecycle(s) == GPS_LIFECYCLE_SESSION);
    return nullptr;
}

void gps_location_thread_cb(void* arg) {
    auto* s = static_cast<GpsModuleState*>(arg);
    {
        DeliveryMark mark;
        s->callbacks.location_cb(&s->nmea_reader.location);
        s->nmea_reader.location.flags = 0;
    }
    sem_post(&s->callback_sem);
}

void gps_sv_status_thread_cb(void* arg) {
    auto* s = static_cast<GpsModuleState*>(arg);
    {
        DeliveryMark mark;
        s->callbacks.sv_status_cb(&s->nmea_reader.satellites);
        s->nmea_reader.satellites_changed = 0;
    }
    sem_post(&s->callback_sem);
}

void gps_status_thread_cb(void* arg) {
    auto* s = static_cast<GpsModuleState*>(arg);
    {
        DeliveryMark mark;
        s->callbacks.status_cb(&s->gps_status);
    }
    sem_post(&s->callback_sem);
}

void gps_nmea_thread_cb(void* arg) {
    auto* s = static_cast<GpsModuleState*>(arg);
    {
        DeliveryMark mark;
        s->callbacks.nmea_cb(s->nmea_reader.location.timestamp, s->nmea_buffer, s->nmea_length);
    }
    sem_post(&s->callback_sem);
}
