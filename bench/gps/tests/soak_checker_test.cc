// The soak's judge on hand-made callbacks: when an epoch that no fix
// carried counts as lost, and when it was never owed one. No module runs;
// the times are the checker's own (CLOCK_MONOTONIC-like nanoseconds).
#include "soak_checker.h"

#include <gtest/gtest.h>

#include <string>

#include "soak_traffic.h"

namespace {

using corvane::gps_harness::Event;
using corvane::gps_harness::EventKind;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSlackMs = 10;

struct Rig {
    soak::Checker checker{kSlackMs * kMs, nullptr};  // no probe: no machine slack
    soak::Traffic traffic{7, 1700000000000};

    void status(GpsStatusValue value, int64_t at_ms) {
        Event e(EventKind::Status);
        e.status = value;
        e.at_ns = at_ms * kMs;
        checker.on_event(e);
    }
    // The modem's epoch reaches the module: its raw callback begins at
    // at_ms, the platform holds it hold_ms, then hands it back.
    soak::Epoch chunk(int64_t at_ms, int64_t hold_ms) {
        soak::Epoch epoch = traffic.next_epoch(1700000000000 + at_ms * 1000);
        checker.expect_epoch(epoch);
        Event e(EventKind::Nmea);
        // The module's port drops the carriage returns.
        for (char ch : epoch.text)
            if (ch != '\r') e.nmea += ch;
        e.at_ns = at_ms * kMs;
        checker.on_event(e);
        checker.blocked(hold_ms * kMs);
        checker.chunk_handed_over((at_ms + hold_ms) * kMs);
        return epoch;
    }
    void location(const soak::Epoch& epoch, int64_t at_ms) {
        Event e(EventKind::Location);
        e.location.latitude = epoch.latitude;
        e.location.longitude = epoch.longitude;
        e.location.timestamp = epoch.unix_ms;
        e.at_ns = at_ms * kMs;
        checker.on_event(e);
    }
};

struct Case {
    const char* what;
    int64_t first_interval_ms;
    int64_t replaced_at_ms;  // -1: never; else the interval becomes 33 ms then
    int64_t chunk_at_ms, hold_ms;
    int64_t next_after_ms;  // the next epoch arrives this long after the hand-over
    bool delivered;         // a fix carried the epoch in time
    int64_t owed, lost;
};

TEST(soak_checker, an_epoch_is_owed_once_it_stood_past_the_pause_that_may_run) {
    const Case cases[] = {
        {"a raw delivery the platform held is not time the epoch stood", 33, -1, 200, 30, 40, false,
         0, 0},
        {"standing past the bound after its hand-over owes a fix", 33, -1, 200, 30, 50, false, 1,
         1},
        {"the fix that came pays what was owed", 33, -1, 200, 30, 50, true, 1, 0},
        {"a replaced second's pause may still run", 1000, 100, 500, 0, 590, false, 0, 0},
        {"a replaced second's pause ends a second after the change at the latest", 1000, 100, 500,
         0, 630, false, 1, 1},
        {"long after the change only the new interval counts", 1000, 100, 2000, 0, 50, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.checker.interval_set(0, uint32_t(c.first_interval_ms));
        if (c.replaced_at_ms >= 0) rig.checker.interval_set(c.replaced_at_ms * kMs, 33);
        rig.status(GPS_STATUS_ENGINE_ON, 1);
        rig.status(GPS_STATUS_SESSION_BEGIN, 2);
        const soak::Epoch epoch = rig.chunk(c.chunk_at_ms, c.hold_ms);
        const int64_t next_ms = c.chunk_at_ms + c.hold_ms + c.next_after_ms;
        if (c.delivered) rig.location(epoch, next_ms - 1);
        rig.chunk(next_ms, 0);
        rig.checker.finish(next_ms * kMs + 1);
        const soak::Counts counts = rig.checker.counts();
        EXPECT_EQ(counts.expected, c.owed);
        EXPECT_EQ(counts.lost, c.lost);
        EXPECT_EQ(counts.wrong, 0);
    }
}

}  // namespace
