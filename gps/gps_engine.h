// The module's engine: the reader thread (NMEA, commands, status), the timer
// thread (one delivery tick per fix interval during a session) and the
// bodies of the delivery threads the platform creates on request.
#pragma once

#include "gps_state.h"

// Command bytes on the control socket pair.
enum : unsigned char {
    GPS_CMD_QUIT = 0,
    GPS_CMD_START = 1,
    GPS_CMD_STOP = 2,
};

// Capabilities reported once the reader thread runs: MS-based and MS-assisted.
#define GPS_MODULE_CAPABILITIES (GPS_CAPABILITY_MSB | GPS_CAPABILITY_MSA)

// Body of the reader thread; argument: the state record.
void* gps_state_thread(void* arg);

// Body of the timer thread; argument: the state record.
void* gps_timer_thread(void* arg);

// Delivery thread bodies; argument: the state record. Each runs while its
// creator holds callback_sem and releases it when done.
void gps_location_thread_cb(void* arg);
void gps_sv_status_thread_cb(void* arg);
void gps_status_thread_cb(void* arg);
void gps_nmea_thread_cb(void* arg);

// Waits on callback_sem, repeating after an interruption.
void gps_sem_wait(GpsModuleState* s);

// True on a delivery thread while it runs its callback under callback_sem.
// A call the platform makes from inside that callback must not wait for the
// semaphore (it would wait on itself), nor for anything that waits for it.
bool gps_in_delivery();
