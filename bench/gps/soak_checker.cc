#include "soak_checker.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>

namespace soak {

using corvane::gps_harness::Event;
using corvane::gps_harness::EventKind;

namespace {

constexpr size_t kLongestKeptLine = 199;  // the reader keeps 200 bytes, the line feed included
constexpr size_t kEpochsKept = 4096;
constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

void Checker::expect_epoch(const Epoch& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[e.gga] = Line{e.id, Kind::Gga};
    lines_[e.rmc] = Line{e.id, Kind::Rmc};
    fixes_[e.id] = Fix{e.latitude, e.longitude, e.unix_ms};
    recent_.push_back(e.id);
    keys_.push_back({e.gga, e.rmc});
    prune();
}

void Checker::prune() {
    while (recent_.size() > kEpochsKept) {
        // Never the epochs the reader's record still refers to.
        const int64_t id = recent_.front();
        if (id == position_of_ || id == time_of_ || id == candidate_.epoch) break;
        fixes_.erase(id);
        lines_.erase(keys_.front().first);
        lines_.erase(keys_.front().second);
        recent_.pop_front();
        keys_.pop_front();
    }
}

void Checker::interval_set(int64_t at_ns, uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    intervals_.push_back({at_ns, ms});
}

int64_t Checker::bound_ns(int64_t t) const {
    // A new interval applies from the next pause, so a pause running at t
    // has the interval that was in force when it began: an interval
    // replaced at r can keep a pause going until r plus that interval.
    int64_t longest = -1;
    for (size_t i = 0; i < intervals_.size() && intervals_[i].first <= t; i++) {
        const int64_t ns =
            int64_t(intervals_[i].second == 0 ? 1000 : intervals_[i].second) * 1000000;
        const bool replaced = i + 1 < intervals_.size() && intervals_[i + 1].first <= t;
        longest = std::max(longest, replaced ? intervals_[i + 1].first + ns - t : ns);
    }
    // Before any interval was set the module paces at its default second.
    if (longest < 0) longest = 1000000000;
    return longest + slack_ns_;
}

void Checker::prune_intervals(int64_t t) {
    while (intervals_.size() > 1) {
        const int64_t ns =
            int64_t(intervals_[0].second == 0 ? 1000 : intervals_[0].second) * 1000000;
        if (intervals_[1].first + ns >= t) break;
        intervals_.pop_front();
    }
}

int64_t Checker::bound_now_ns(int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bound_ns(now_ns);
}

void Checker::blocked(int64_t ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ns_ += ns;
}

void Checker::tick_refused(int64_t at_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.refused_ticks++;
    // The window the next tick must fall in begins now, for the latest
    // chunk too: whether or not it was parsed before this tick, no later
    // than now.
    parse_pending();
    if (candidate_.epoch >= 0 && !candidate_.delivered) {
        candidate_.at_ns = std::max(candidate_.at_ns, at_ns);
        candidate_.blocked_at = blocked_ns_;
    }
}

void Checker::ending(int64_t at_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ns_ = std::min(ending_ns_, at_ns);
}

void Checker::problem(const std::string& what) {
    if (counts_.problems.size() < 12) counts_.problems.push_back(what);
}

void Checker::on_event(const Event& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (e.kind != EventKind::Nmea) {
        recent_events_.push_back(corvane::gps_harness::format_event(e));
    } else {
        char text[64];
        snprintf(text, sizeof text, "nmea %zu bytes at=%.3f", e.nmea.size(), double(e.at_ns) / 1e6);
        recent_events_.push_back(text);
    }
    if (recent_events_.size() > 40) recent_events_.pop_front();
    switch (e.kind) {
        case EventKind::Status:
            status(e.status, e.at_ns);
            break;
        case EventKind::Nmea:
            if (!engine_) {
                counts_.status_errors++;
                problem("raw NMEA with the engine off");
            }
            chunk(e.nmea, e.at_ns);
            break;
        case EventKind::Location:
            counts_.delivered++;
            if (!session_) {
                counts_.outside++;
                problem("a location outside a session");
            }
            location(e.location);
            break;
        case EventKind::SvStatus:
            if (!session_) {
                counts_.outside++;
                problem("satellites outside a session");
            }
            break;
        default:
            break;
    }
    changed_.notify_all();
}

void Checker::status(int value, int64_t at_ns) {
    // The reader parsed its last chunk before it reported anything.
    parse_pending();
    bool in_order = true;
    switch (value) {
        case GPS_STATUS_ENGINE_ON:
            in_order = !engine_;
            engine_ = true;
            session_ = false;
            // A new reader thread: a fresh reader record.
            line_.clear();
            pending_.clear();
            date_known_ = false;
            position_of_ = time_of_ = gga_seen_ = -1;
            candidate_ = Candidate{};
            ending_ns_ = INT64_MAX;
            marks_.engine_on++;
            counts_.engines++;
            break;
        case GPS_STATUS_SESSION_BEGIN:
            in_order = engine_ && !session_;
            session_ = true;
            // The first tick comes at once and delivers what was parsed before.
            if (candidate_.epoch >= 0 && !candidate_.delivered) {
                candidate_.in_session = true;
                candidate_.at_ns = at_ns;
                candidate_.blocked_at = blocked_ns_;
            }
            ending_ns_ = INT64_MAX;
            session_began_ns_ = at_ns;
            marks_.session_begin++;
            counts_.sessions++;
            break;
        case GPS_STATUS_SESSION_END:
            in_order = session_;
            settle(at_ns, blocked_ns_);
            if (session_) counts_.session_ns += at_ns - session_began_ns_;
            session_ = false;
            marks_.session_end++;
            marks_.last_session_end_ns = at_ns;
            break;
        case GPS_STATUS_ENGINE_OFF:
            in_order = engine_ && !session_;
            settle(at_ns, blocked_ns_);
            engine_ = session_ = false;
            marks_.engine_off++;
            marks_.last_engine_off_ns = at_ns;
            break;
        default:
            in_order = false;
    }
    if (!in_order) {
        counts_.status_errors++;
        problem("status " + std::string(corvane::gps_harness::status_name(value)) +
                " out of order");
    }
}

void Checker::chunk(const std::string& bytes, int64_t at_ns) {
    parse_pending();
    pending_ = bytes;
    pending_at_ns_ = at_ns;
    pending_blocked_ = blocked_ns_;
}

void Checker::chunk_handed_over(int64_t at_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing parses it before this: the module holds its semaphore for the
    // raw delivery, and every other callback waits for it.
    if (pending_.empty()) return;
    pending_at_ns_ = at_ns;
    pending_blocked_ = blocked_ns_;
}

void Checker::parse_pending() {
    for (char c : pending_) {
        if (c == '\n') {
            line_done(pending_at_ns_, pending_blocked_);
        } else if (line_.size() <= kLongestKeptLine) {
            line_ += c;
        }
    }
    pending_.clear();
}

void Checker::line_done(int64_t at_ns, int64_t blocked) {
    auto it = line_.size() <= kLongestKeptLine ? lines_.find(line_) : lines_.end();
    line_.clear();
    if (it == lines_.end()) return;  // noise: sets nothing
    const int64_t epoch = it->second.epoch;
    if (it->second.kind == Kind::Gga) {
        gga_seen_ = epoch;
        // A GGA counts only once a date is known.
        if (date_known_ && position_of_ != epoch) {
            settle(at_ns, blocked);
            position_of_ = epoch;
        }
        return;
    }
    date_known_ = true;
    if (position_of_ != epoch || time_of_ != epoch) settle(at_ns, blocked);
    position_of_ = time_of_ = epoch;
    if (gga_seen_ == epoch) candidate_ = Candidate{epoch, at_ns, session_, false, blocked};
}

void Checker::settle(int64_t at_ns, int64_t blocked) {
    if (candidate_.epoch < 0) return;
    const Candidate c = candidate_;
    candidate_ = Candidate{};
    // Owed: a tick had to fall between its parsing and this moment, while
    // the session ran and nothing newer had arrived. The platform's holds
    // do not count, and the session may have ended when stop was called.
    const int64_t end_ns = std::min(at_ns, ending_ns_);
    const int64_t stood = end_ns - c.at_ns - (std::max(blocked, c.blocked_at) - c.blocked_at);
    const int64_t machine = probe_ ? kMachineWakes * probe_->worst_ns(c.at_ns, end_ns) : 0;
    const int64_t bound = bound_ns(c.at_ns) + machine;
    // Later windows begin no earlier than this one ends (give or take the
    // threads' race to the lock).
    prune_intervals(c.at_ns - 10 * kNsPerSecond);
    if (!c.in_session || !session_ || stood <= bound) return;
    counts_.expected++;
    if (c.delivered) return;
    counts_.lost++;
    char text[128];
    snprintf(text, sizeof text, "epoch %" PRId64 " lost (%.1f ms without a change, bound %.1f)",
             c.epoch, double(stood) / 1e6, double(bound) / 1e6);
    problem(text);
    if (!told_) {
        told_ = true;
        fprintf(stderr,
                "bench_gps_soak: epoch %" PRId64
                " parsed at %.3f, window ended at %.3f, the platform held the module %.3f ms "
                "of it, the probe's worst %.3f ms, interval bound %.3f ms; the callbacks "
                "before:\n",
                c.epoch, double(c.at_ns) / 1e6, double(end_ns) / 1e6,
                double(std::max(blocked, c.blocked_at) - c.blocked_at) / 1e6,
                double(machine) / kMachineWakes / 1e6, double(bound - machine) / 1e6);
        for (auto& line : recent_events_) fprintf(stderr, "  %s\n", line.c_str());
    }
}

Checker::Fix Checker::parsed_fix() {
    Fix fix{0, 0, 0};
    if (position_of_ >= 0) {
        fix.latitude = fixes_[position_of_].latitude;
        fix.longitude = fixes_[position_of_].longitude;
    }
    if (time_of_ >= 0) fix.unix_ms = fixes_[time_of_].unix_ms;
    return fix;
}

void Checker::location(const GpsLocation& l) {
    auto differs = [&l](const Fix& want) {
        return fabs(l.latitude - want.latitude) > 1e-7 ||
               fabs(l.longitude - want.longitude) > 1e-7 || int64_t(l.timestamp) != want.unix_ms;
    };
    // The reader hands a chunk over, then takes the semaphore again to
    // parse it; a tick may come in between and deliver what stood before.
    Fix want = parsed_fix();
    if (!pending_.empty() && differs(want)) {
        parse_pending();
        want = parsed_fix();
    }
    if (differs(want)) {
        counts_.wrong++;
        char text[192];
        snprintf(text, sizeof text,
                 "wrong fix %.7f,%.7f at %" PRId64 ", want %.7f,%.7f at %" PRId64, l.latitude,
                 l.longitude, int64_t(l.timestamp), want.latitude, want.longitude, want.unix_ms);
        problem(text);
        return;
    }
    if (candidate_.epoch >= 0 && position_of_ == candidate_.epoch && time_of_ == candidate_.epoch)
        candidate_.delivered = true;
}

void Checker::finish(int64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    parse_pending();
    settle(now_ns, blocked_ns_);
}

Checker::Marks Checker::marks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return marks_;
}

bool Checker::wait(const std::function<bool(const Marks&)>& pred, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return pred(marks_); });
}

Counts Checker::counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

}  // namespace soak
