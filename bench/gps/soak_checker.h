// The soak's judge. It sees every callback in the order the module made
// them (the callbacks are serialised by the module's semaphore; a raw chunk
// is handed over, then parsed before the reader does anything else, though
// a fix may be delivered in between), follows what the reader has parsed
// from the text that really reached it, and so knows at each delivery
// which fix it may carry, and which epochs were owed one.
#pragma once

#include <gps_harness.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "soak_reference.h"
#include "soak_traffic.h"

namespace soak {

struct Counts {
    int64_t expected = 0;   // owed epochs (see docs/gps.md, "Soak")
    int64_t delivered = 0;  // location callbacks
    int64_t lost = 0;       // owed epochs never delivered
    int64_t wrong = 0;      // locations whose position or time differ from what was parsed
    int64_t outside = 0;    // locations or satellite lists delivered outside a session
    int64_t status_errors = 0;
    int64_t engines = 0, sessions = 0;
    int64_t refused_ticks = 0;          // location deliveries whose thread the platform refused
    int64_t session_ns = 0;             // real time with a session running
    std::vector<std::string> problems;  // the first few, for the report
};

class Checker {
  public:
    // The slack: slack_ns, plus kMachineWakes times the worst wake-up the
    // probe saw while the epoch stood: the reader wakes to parse a chunk
    // once its raw delivery has returned, and a tick that came just before
    // may wait for a delivery thread to be made and run, then the next one
    // wakes and has its own made; a loaded machine delays each of those as
    // much as the probe's.
    static constexpr int kMachineWakes = 4;
    Checker(int64_t slack_ns, const WakeProbe* probe) : slack_ns_(slack_ns), probe_(probe) {}

    // Every epoch the modem is about to send.
    void expect_epoch(const Epoch& e);
    // The real interval the platform just set, and when.
    void interval_set(int64_t at_ns, uint32_t ms);
    // The callback listener; any thread.
    void on_event(const corvane::gps_harness::Event& e);
    // The raw NMEA callback that on_event just saw has returned to the
    // module, its hold counted: the reader can parse the chunk from now on.
    void chunk_handed_over(int64_t at_ns);
    // How long an epoch parsed now must stand for a tick to fall on it:
    // the pacing bound, without the machine's part.
    int64_t bound_now_ns(int64_t now_ns);
    // A callback or thread request the platform held for ns while the
    // module waited on it (its semaphore held): no tick could come then.
    void blocked(int64_t ns);
    // The platform refused the thread of a location delivery: the fix stays
    // for the next tick, one pause later.
    void tick_refused(int64_t at_ns);
    // The platform is about to stop the session (stop, cleanup, or the modem
    // hanging up): ticks may end from this moment, whenever the status comes.
    void ending(int64_t at_ns);
    // Closes the books at the end of the run (a session may still count).
    void finish(int64_t now_ns);

    // How many of each engine and session status came, and when the last
    // ENGINE_OFF and SESSION_END did.
    struct Marks {
        int64_t engine_on = 0, engine_off = 0, session_begin = 0, session_end = 0;
        int64_t last_engine_off_ns = 0, last_session_end_ns = 0;
    };
    Marks marks();
    // Waits until pred holds over the marks; false on time-out.
    bool wait(const std::function<bool(const Marks&)>& pred, int timeout_ms);

    Counts counts();

  private:
    enum class Kind { Gga, Rmc };
    struct Line {
        int64_t epoch;
        Kind kind;
    };
    struct Fix {
        double latitude, longitude;
        int64_t unix_ms;
    };
    struct Candidate {
        int64_t epoch = -1;
        int64_t at_ns = 0;
        bool in_session = false;
        bool delivered = false;
        int64_t blocked_at = 0;  // blocked_ns_ when the window began
    };

    void problem(const std::string& what);
    void status(int value, int64_t at_ns);
    void chunk(const std::string& bytes, int64_t at_ns);
    void parse_pending();
    Fix parsed_fix();
    void line_done(int64_t at_ns, int64_t blocked);
    // The candidate meets its end at at_ns (a change, or the session's end),
    // with the platform's holds up to then counted in blocked.
    void settle(int64_t at_ns, int64_t blocked);
    void location(const GpsLocation& l);
    void prune();
    // The pacing bound at t: the longest a pause running then can still
    // last, plus the slack.
    int64_t bound_ns(int64_t t) const;
    // Forgets the intervals that no pause running at or after t can have.
    void prune_intervals(int64_t t);

    const int64_t slack_ns_;
    const WakeProbe* const probe_;
    int64_t blocked_ns_ = 0;
    int64_t ending_ns_ = INT64_MAX;
    int64_t session_began_ns_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    Counts counts_;

    std::unordered_map<std::string, Line> lines_;  // the position lines of recent epochs
    std::unordered_map<int64_t, Fix> fixes_;
    std::deque<int64_t> recent_;                            // epoch ids in the maps, oldest first
    std::deque<std::pair<std::string, std::string>> keys_;  // their GGA and RMC lines
    std::deque<std::pair<int64_t, uint32_t>> intervals_;    // (since, ms), in order of since

    // What the reader of the running engine holds.
    bool engine_ = false, session_ = false;
    std::string line_;
    std::string pending_;          // handed over, perhaps not parsed yet
    int64_t pending_at_ns_ = 0;    // when its raw delivery returned
    int64_t pending_blocked_ = 0;  // blocked_ns_ then
    bool date_known_ = false;
    int64_t position_of_ = -1, time_of_ = -1;  // epochs; -1: none yet
    int64_t gga_seen_ = -1;                    // the epoch whose GGA came last
    Candidate candidate_;

    Marks marks_;
    // The latest callbacks, told with the first lost epoch.
    std::deque<std::string> recent_events_;
    bool told_ = false;
};

}  // namespace soak
