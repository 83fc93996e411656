// The timer thread's pause between delivery ticks. It lasts one fix
// interval, unless the session ends first: then it, and every later pause
// of the same session, returns at once, so that stop, cleanup and a hang-up
// never wait out an interval (which may be an hour).
#pragma once

#include <pthread.h>
#include <stdint.h>

class SessionPause {
  public:
    // Before the timer thread starts; false when no condition variable can be made.
    bool open();
    // After the timer thread has been joined.
    void close();
    // Returns after ms milliseconds, or as soon as the session has ended.
    void wait(uint32_t ms);
    // Ends the session's pauses, the current one included.
    void end();

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t woken_;
    bool ended_ = false;
};
