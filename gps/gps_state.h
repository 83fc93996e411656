// The module's one state record, shared by the interface operations, the
// reader thread, the timer thread and the delivery threads.
#pragma once

#include <hardware/gps.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include "nmea_reader.h"

// Largest chunk read from the data port and forwarded raw to the platform.
#define GPS_NMEA_CHUNK 512

// Values of `lifecycle`.
enum : int32_t {
    GPS_LIFECYCLE_DOWN = 0,     // not initialised
    GPS_LIFECYCLE_IDLE = 1,     // initialised, no session
    GPS_LIFECYCLE_SESSION = 2,  // session running: the timer thread's run condition
};

struct GpsModuleState {
    int32_t lifecycle;  // read and written only through gps_lifecycle()/gps_set_lifecycle()
    int data_fd;        // NMEA port; -1 when closed
    int at_fd;          // AT command port; -1 when closed
    GpsCallbacks callbacks;
    AGpsCallbacks agps_callbacks;
    GpsXtraCallbacks xtra_callbacks;
    GpsStatus gps_status;
    char nmea_buffer[GPS_NMEA_CHUNK + 1];
    int32_t nmea_length;
    pthread_t reader_thread;  // zero while no reader thread has been started
    sem_t callback_sem;
    pthread_t timer_thread;
    int control[2];            // [0] written by start/stop/cleanup, [1] read by the reader thread
    uint32_t fix_interval_ms;  // read and written only through the gps_*fix_interval helpers
    NmeaReaderState nmea_reader;
};

extern GpsModuleState _gps_state;  // NOLINT(bugprone-reserved-identifier): fixed name

// `lifecycle` and `fix_interval_ms` are plain words in the record, but the
// timer thread reads them while the platform's threads and the reader thread
// write them, so every access is atomic.
inline int32_t gps_lifecycle(const GpsModuleState* s) {
    return __atomic_load_n(&s->lifecycle, __ATOMIC_ACQUIRE);
}
inline void gps_set_lifecycle(GpsModuleState* s, int32_t value) {
    __atomic_store_n(&s->lifecycle, value, __ATOMIC_RELEASE);
}
inline uint32_t gps_fix_interval(const GpsModuleState* s) {
    return __atomic_load_n(&s->fix_interval_ms, __ATOMIC_ACQUIRE);
}
inline void gps_set_fix_interval(GpsModuleState* s, uint32_t ms) {
    __atomic_store_n(&s->fix_interval_ms, ms, __ATOMIC_RELEASE);
}
// Replaces an interval of 0 by `ms` unless the platform set another value meanwhile.
inline void gps_default_fix_interval(GpsModuleState* s, uint32_t ms) {
    uint32_t zero = 0;
    __atomic_compare_exchange_n(&s->fix_interval_ms, &zero, ms, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
}
