// The reader thread, the timer thread and the delivery of every callback,
// on the built module against the simulated modem.
#include <algorithm>

#include "gps_rig.h"

using namespace gps_test;

namespace {

const long long kRmcTime = 1308147330250;  // 2011-06-15 14:15:30.250 UTC

class gps_engine : public GpsRig {
  protected:
    // init and an interval, with the modem's ports in place.
    void up(int interval_ms, const Argv& harness_args = {}, const std::string& init = "init") {
        start({}, harness_args);
        ASSERT_EQ(harness->status_of(init), 0);
        ASSERT_EQ(harness->command("interval " + std::to_string(interval_ms), "set_position_mode"),
                  "set_position_mode -> 0");
    }
    // Sends text and waits until the module has forwarded (and so is parsing) all of it.
    void feed(const std::string& text) {
        size_t before = forwarded().size();
        modem->send(text);
        std::string want = text;
        want.erase(std::remove(want.begin(), want.end(), '\r'), want.end());
        ASSERT_TRUE(harness->process().wait_until(
            [&](const std::string&, const std::string&) {
                return forwarded().size() >= before + want.size();
            },
            kWaitMs))
            << harness->process().out();
    }
    // Ticks are at least one interval apart. A delivery thread may start
    // late, so the span of n fixes is checked against n - 2 intervals.
    static void expect_paced(const std::vector<Line>& fixes, double interval_ms) {
        ASSERT_GE(fixes.size(), 3u);
        const double span = fixes.back().num("at") - fixes.front().num("at");
        EXPECT_GE(span, double(fixes.size() - 2) * interval_ms)
            << fixes.size() << " fixes in " << span << " ms";
    }
};

TEST_F(gps_engine, status_engine_and_session_in_order_with_capabilities6) {
    up(1000);
    // The capabilities run on a thread of their own that nothing waits for.
    ASSERT_TRUE(harness->nth("caps ", 1));
    EXPECT_EQ(harness->status_of("stop"), 0);  // no session: ignored
    EXPECT_EQ(harness->status_of("start"), 0);
    EXPECT_EQ(harness->status_of("start"), 0);  // already running: ignored
    ASSERT_TRUE(harness->nth("status SESSION_BEGIN", 1));
    EXPECT_EQ(harness->status_of("stop"), 0);
    ASSERT_TRUE(harness->nth("status SESSION_END", 1));
    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(harness->statuses(), (std::vector<std::string>{"ENGINE_ON", "SESSION_BEGIN",
                                                             "SESSION_END", "ENGINE_OFF"}));
    ASSERT_EQ(harness->lines("caps ").size(), 1u);
    EXPECT_EQ(harness->lines("caps ").at(0).substr(0, 7), "caps 6 ");
    EXPECT_EQ(harness->log(), "");
}

TEST_F(gps_engine, fix_carries_the_parsed_values_and_flags) {
    up(200);
    ASSERT_EQ(harness->status_of("start"), 0);
    feed(kRmc);
    std::string line;
    ASSERT_TRUE(harness->nth("location ", 1, &line));
    Line fix = parse_line(line);
    EXPECT_EQ(fix.get("flags"), "0x000d");  // lat/long, speed, bearing
    EXPECT_NEAR(fix.num("lat"), 52.508333, 1e-6);
    EXPECT_NEAR(fix.num("lon"), 13.370833, 1e-6);
    EXPECT_NEAR(fix.num("speed"), 5.144, 1e-3);
    EXPECT_NEAR(fix.num("bearing"), 90.0, 1e-9);
    EXPECT_EQ(fix.integer("time"), kRmcTime);

    // Later deliveries carry only the bits set since, with all current values.
    feed(kGga + kGsa);
    ASSERT_TRUE(harness->nth("location ", 2, &line));
    fix = parse_line(line);
    EXPECT_EQ(fix.get("flags"), "0x0013");  // lat/long, altitude, accuracy
    EXPECT_NEAR(fix.num("lat"), 52.51, 1e-6);
    EXPECT_NEAR(fix.num("alt"), 45.5, 1e-9);
    EXPECT_NEAR(fix.num("accuracy"), 2.5, 1e-6);
    EXPECT_NEAR(fix.num("speed"), 5.144, 1e-3);
    EXPECT_EQ(fix.integer("time"), kRmcTime);
}

TEST_F(gps_engine, before_start_nothing_is_delivered_then_at_once_on_start) {
    up(5000);
    feed(kRmc + kGsvCycle);
    // The raw text went out and was parsed; without a session nothing else
    // may follow, however long we look.
    harness->command("sleep 1500", "slept");
    EXPECT_TRUE(harness->lines("location ").empty());
    EXPECT_TRUE(harness->lines("sv ").empty());

    ASSERT_EQ(harness->status_of("start"), 0);
    std::string begin, fix, sv;
    ASSERT_TRUE(harness->nth("status SESSION_BEGIN", 1, &begin));
    ASSERT_TRUE(harness->nth("location ", 1, &fix));
    ASSERT_TRUE(harness->nth("sv ", 1, &sv));
    // The first tick comes before the first pause of five seconds.
    EXPECT_LT(parse_line(fix).num("at") - parse_line(begin).num("at"), 4000);
    EXPECT_EQ(parse_line(sv).get("count"), "5");
    EXPECT_EQ(parse_line(sv).get("list"),
              "4/46/40/83,32/41/17/308,12/39/7/344,14/45/22/228,20/35/70/120");
}

TEST_F(gps_engine, satellites_delivered_only_when_changed) {
    up(200);
    ASSERT_EQ(harness->status_of("start"), 0);
    feed(kGsvCycle);
    ASSERT_TRUE(harness->wait_count("sv ", 1));
    // Several ticks without news: nothing more.
    harness->command("sleep 1000", "slept");
    EXPECT_EQ(harness->lines("sv ").size(), 1u);
    feed(kGsa);
    ASSERT_TRUE(harness->wait_count("sv ", 2));
    EXPECT_EQ(parse_line(harness->lines("sv ").at(1)).get("used"), "0x10000001");
}

// The modem sends 20 fixes a second; the platform gets one per interval.
TEST_F(gps_engine, fixes_come_at_most_once_per_interval_and_0_means_one_second) {
    struct {
        int interval_ms;
        size_t fixes;
        double paced_ms;
    } cases[] = {{400, 8, 400}, {0, 4, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval_ms));
        finish_harness();
        start({"--rate", "20", "--loop"});
        ASSERT_EQ(harness->status_of("init"), 0);
        ASSERT_EQ(
            harness->command("interval " + std::to_string(c.interval_ms), "set_position_mode"),
            "set_position_mode -> 0");
        ASSERT_EQ(harness->status_of("start"), 0);
        modem->command("play", "playing");
        ASSERT_TRUE(harness->wait_count("location ", c.fixes));
        expect_paced(harness->parsed("location"), c.paced_ms);
    }
}

// An interval whose microseconds do not fit 32 bits must not wrap into a
// pause of a few hundred microseconds.
TEST_F(gps_engine, long_interval_does_not_wrap_around) {
    start({"--rate", "50", "--loop"});
    ASSERT_EQ(harness->status_of("init"), 0);
    ASSERT_EQ(harness->command("interval 4294968", "set_position_mode"), "set_position_mode -> 0");
    modem->command("play", "playing");
    ASSERT_TRUE(harness->wait_count("nmea ", 3));
    ASSERT_EQ(harness->status_of("start"), 0);
    ASSERT_TRUE(harness->wait_count("location ", 1));
    harness->command("sleep 1500", "slept");
    EXPECT_EQ(harness->lines("location ").size(), 1u);
}

// The timer thread is in the middle of an hour's pause whenever the session
// ends; stop, cleanup and a hang-up must each end it without waiting it out.
// The bound is the rig's generous wait, a few seconds against an hour.
TEST_F(gps_engine, hour_interval_stop_cleanup_and_hang_up_each_end_the_session_at_once) {
    for (const std::string end : {"stop", "cleanup", "hangup"}) {
        SCOPED_TRACE(end);
        up(3600000);
        feed(kRmc);
        ASSERT_EQ(harness->status_of("start"), 0);
        // The first tick delivers at once; then the hour's pause begins.
        ASSERT_TRUE(harness->wait_count("location ", 1));
        if (end == "stop") {
            ASSERT_EQ(harness->status_of("stop"), 0);
            ASSERT_TRUE(harness->nth("status SESSION_END", 1));
            // The reader thread is free again: NMEA still flows.
            feed(kGga);
            harness->command("cleanup", "cleanup done");
        } else if (end == "cleanup") {
            harness->command("cleanup", "cleanup done");
        } else {
            modem->command("hangup", "hung up");
            ASSERT_TRUE(harness->nth("status ENGINE_OFF", 1));
            harness->command("cleanup", "cleanup done");
        }
        EXPECT_EQ(harness->statuses(), (std::vector<std::string>{"ENGINE_ON", "SESSION_BEGIN",
                                                                 "SESSION_END", "ENGINE_OFF"}));
        EXPECT_EQ(harness->lines("location ").size(), 1u);
        finish_harness();
    }
}

TEST_F(gps_engine, raw_nmea_forwarded_whole_in_chunks_of_at_most512_with_the_previous_timestamp) {
    up(1000);
    std::string burst;
    for (int i = 0; i < 30; i++) burst += kGga + kGsvCycle;
    feed(kRmc);
    feed(burst);
    std::string want = kRmc + burst;
    want.erase(std::remove(want.begin(), want.end(), '\r'), want.end());
    EXPECT_EQ(forwarded(), want);
    auto chunks = harness->parsed("nmea");
    const size_t rmc_length = kRmc.size() - 1;  // without its carriage return
    size_t offset = 0, longest = 0;
    for (size_t i = 0; i < chunks.size(); i++) {
        SCOPED_TRACE(i);
        const size_t length = size_t(chunks[i].integer("length"));
        EXPECT_LE(length, 512u);
        EXPECT_EQ(length, unescape(chunks[i].get("text")).size());
        // A chunk is stamped with the location as it stood before the chunk
        // was parsed: no time before the RMC, the RMC's time after it.
        EXPECT_EQ(chunks[i].integer("time"), offset < rmc_length ? 0 : kRmcTime);
        offset += length;
        longest = std::max(longest, length);
    }
    // The burst arrives faster than it is handed on, so reads fill the buffer.
    EXPECT_EQ(longest, 512u);
}

TEST_F(gps_engine, null_callbacks_are_skipped_and_later_callbacks_get_the_gathered_bits) {
    up(200, {"--show-threads"}, "init null=location,status,sv,nmea,caps");
    ASSERT_EQ(harness->status_of("start"), 0);
    modem->send(kRmc + kGga + kGsvCycle);
    // Several ticks with nothing to call: nothing is delivered, no thread asked for.
    harness->command("sleep 1500", "slept");
    EXPECT_TRUE(harness->lines("thread ").empty()) << harness->process().out();
    EXPECT_TRUE(harness->lines("location ").empty());

    // A second init hands real callbacks to the running threads; the bits
    // gathered meanwhile stayed set and come with the next fixes. (Nothing
    // shows when the module has parsed the text, so the test waits for all
    // four bits to arrive rather than for a time.)
    ASSERT_EQ(harness->status_of("init"), 0);
    unsigned long flags = 0;
    harness->process().wait_until(
        [&](const std::string&, const std::string&) {
            flags = 0;
            for (const Line& fix : harness->parsed("location"))
                flags |= strtoul(fix.get("flags").c_str(), nullptr, 16);
            return flags == 0xf;
        },
        kWaitMs);
    EXPECT_EQ(flags, 0xfu) << harness->process().out();
    EXPECT_TRUE(harness->wait_count("sv ", 1));
}

TEST_F(gps_engine, second_init_replaces_the_callbacks_without_touching_the_ports) {
    up(200);
    ASSERT_TRUE(harness->nth("status ENGINE_ON", 1));
    ASSERT_EQ(harness->status_of("init null=status"), 0);
    ASSERT_EQ(harness->status_of("start"), 0);
    feed(kRmc);
    ASSERT_TRUE(harness->wait_count("location ", 1));
    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(harness->statuses(), std::vector<std::string>{"ENGINE_ON"});
    EXPECT_TRUE(modem->at_bytes_become(kStartSequence + kEnd));
}

// The platform may fail to create a delivery thread; the module must not
// wait for ever for a thread that never ran.
TEST_F(gps_engine, refused_delivery_threads_do_not_block_the_module) {
    start({}, {"--show-threads"});
    harness->command("refuse-threads 2", "refuse-threads");  // caps and ENGINE_ON
    ASSERT_EQ(harness->status_of("init"), 0);
    ASSERT_EQ(harness->command("interval 200", "set_position_mode"), "set_position_mode -> 0");
    ASSERT_TRUE(harness->wait_count("thread status refused", 1));
    ASSERT_EQ(harness->status_of("start"), 0);
    ASSERT_TRUE(harness->nth("status SESSION_BEGIN", 1));
    harness->command("refuse-threads 1", "refuse-threads");  // this raw chunk
    modem->send(kGga);
    ASSERT_TRUE(harness->wait_count("thread nmea refused", 1));
    feed(kRmc);
    ASSERT_TRUE(harness->nth("location ", 1));
    harness->command("cleanup", "cleanup done");
    for (const char* name : {"status", "nmea"}) {
        EXPECT_NE(harness->log().find(std::string("E/gps_huawei: could not create ") + name +
                                      " callback thread\n"),
                  std::string::npos)
            << harness->log();
    }
}

// A platform slow to create threads holds the reader thread (which asks
// for the raw-text deliveries) and the timer thread; the modem's text waits
// in the port meanwhile. Everything still arrives, once and in order.
TEST_F(gps_engine, slow_thread_creation_delays_deliveries_but_loses_nothing) {
    start();
    harness->command("slow-threads 150", "slow-threads");
    ASSERT_EQ(harness->status_of("init"), 0);
    ASSERT_EQ(harness->command("interval 100", "set_position_mode"), "set_position_mode -> 0");
    ASSERT_EQ(harness->status_of("start"), 0);
    std::string sent;
    for (int i = 0; i < 10; i++) {
        const std::string text = kRmc + kGsvCycle + kGga;
        modem->send(text);
        sent += text;
    }
    sent.erase(std::remove(sent.begin(), sent.end(), '\r'), sent.end());
    EXPECT_TRUE(harness->process().wait_until(
        [&](const std::string&, const std::string&) { return forwarded().size() >= sent.size(); },
        kWaitMs));
    EXPECT_EQ(forwarded(), sent);
    ASSERT_TRUE(harness->wait_count("location ", 1));
    ASSERT_TRUE(harness->wait_count("sv ", 1));
    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(harness->statuses(), (std::vector<std::string>{"ENGINE_ON", "SESSION_BEGIN",
                                                             "SESSION_END", "ENGINE_OFF"}));
    EXPECT_EQ(harness->log(), "");
}

TEST_F(gps_engine, hang_up_ends_the_reader_with_engine_off_and_cleanup_still_works) {
    up(200);
    ASSERT_EQ(harness->status_of("start"), 0);
    ASSERT_TRUE(harness->nth("status SESSION_BEGIN", 1));
    feed(kRmc);
    modem->command("hangup", "hung up");
    ASSERT_TRUE(harness->nth("status ENGINE_OFF", 1));
    EXPECT_EQ(harness->statuses(), (std::vector<std::string>{"ENGINE_ON", "SESSION_BEGIN",
                                                             "SESSION_END", "ENGINE_OFF"}));
    EXPECT_NE(harness->log().find("E/gps_huawei: EPOLLERR or EPOLLHUP after epoll_wait() !?\n"),
              std::string::npos);
    // Accepted, but nobody acts on them any more; and however many there
    // are, they must never block the platform's thread.
    EXPECT_EQ(harness->command("repeat 5000 start", "repeat"), "repeat 5000 start refused=0");
    EXPECT_EQ(harness->command("repeat 5000 stop", "repeat"), "repeat 5000 stop refused=0");
    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(harness->statuses().size(), 4u);
    EXPECT_EQ(harness->status_of("start"), -1);
}

TEST_F(gps_engine, cleanup_during_a_session_ends_it_first) {
    up(300);
    ASSERT_EQ(harness->status_of("start"), 0);
    ASSERT_TRUE(harness->nth("status SESSION_BEGIN", 1));
    feed(kRmc);
    ASSERT_TRUE(harness->wait_count("location ", 1));
    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(harness->statuses(), (std::vector<std::string>{"ENGINE_ON", "SESSION_BEGIN",
                                                             "SESSION_END", "ENGINE_OFF"}));
    // A fresh init starts over from a clean record.
    ASSERT_EQ(harness->status_of("init"), 0);
    ASSERT_EQ(harness->status_of("start"), 0);
    harness->command("sleep 800", "slept");
    EXPECT_EQ(harness->lines("location ").size(), 1u) << "the old fix must not come again";
}

}  // namespace
