#include "session_pause.h"

#include <errno.h>
#include <time.h>

bool SessionPause::open() {
    // The monotonic clock: setting the wall clock must not stretch or cut a pause.
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    int err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (err == 0) err = pthread_cond_init(&woken_, &attr);
    pthread_condattr_destroy(&attr);
    ended_ = false;
    return err == 0;
}

void SessionPause::close() {
    pthread_cond_destroy(&woken_);
}

void SessionPause::wait(uint32_t ms) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Seconds since boot plus at most 49.7 days: no overflow, even in a 32-bit time_t.
    deadline.tv_sec += time_t(ms / 1000);
    deadline.tv_nsec += long(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&mutex_);
    // A wake-up with the session still on is spurious: wait on. The deadline
    // (ETIMEDOUT), or an error that would only repeat, ends the pause.
    while (!ended_ && pthread_cond_timedwait(&woken_, &mutex_, &deadline) == 0) {
    }
    pthread_mutex_unlock(&mutex_);
}

void SessionPause::end() {
    pthread_mutex_lock(&mutex_);
    ended_ = true;
    pthread_cond_signal(&woken_);
    pthread_mutex_unlock(&mutex_);
}
