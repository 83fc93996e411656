// Calls into the module from inside its own callbacks, and from several
// platform threads at once. A call that waits on itself hangs: every wait
// here is bounded by the rig, so a hang shows as a failure.
#include "gps_rig.h"

using namespace gps_test;

namespace {

class gps_reentry : public GpsRig {
  protected:
    // Up, with a session, raw NMEA flowing from the looping modem.
    void up_with_session() {
        ASSERT_EQ(harness->status_of("init"), 0);
        ASSERT_EQ(harness->command("interval 200", "set_position_mode"), "set_position_mode -> 0");
        ASSERT_EQ(harness->status_of("start"), 0);
        modem->command("play", "playing");
    }
    // The module still reads, forwards and delivers: more of everything arrives.
    void expect_still_delivering() {
        const size_t nmea = harness->lines("nmea ").size();
        const size_t fixes = harness->lines("location ").size();
        EXPECT_TRUE(harness->wait_count("nmea ", nmea + 5)) << harness->process().out();
        EXPECT_TRUE(harness->wait_count("location ", fixes + 2)) << harness->process().out();
    }
    // The platform's own cleanup returns and the reader says goodbye.
    void expect_clean_end() {
        harness->command("cleanup", "cleanup done");
        EXPECT_TRUE(harness->nth("status ENGINE_OFF", 1));
    }
};

// Every callback but the capabilities one runs while its delivery holds the
// module's callback semaphore; a second init waiting on it would wait on
// itself.
TEST_F(gps_reentry, init_from_inside_each_callback_replaces_them_and_the_module_runs_on) {
    for (const std::string kind :
         {"ENGINE_ON", "SESSION_BEGIN", "nmea", "location", "sv", "caps"}) {
        SCOPED_TRACE(kind);
        HarnessOptions o;
        o.log_file = dir.file("log-" + kind);
        start({"--rate", "20", "--loop"}, {}, o);
        harness->command("in-callback " + kind + " init", "in-callback " + kind + " init armed");
        up_with_session();
        // A hung module fails here once, rather than at every later wait.
        ASSERT_TRUE(harness->wait_count("in-callback " + kind + " init -> 0", 1))
            << harness->process().out();
        expect_still_delivering();
        expect_clean_end();
        EXPECT_EQ(harness->log(), "");
        EXPECT_TRUE(modem->at_bytes_become(kStartSequence + kEnd));
        finish_harness();
    }
}

// Cleanup joins the reader thread, which waits for the semaphore the calling
// delivery holds: it is refused with a log line, and the module runs on
// until the platform cleans up from a thread of its own.
TEST_F(gps_reentry, cleanup_from_inside_a_delivery_is_refused_with_a_log_line) {
    const std::string refused =
        "E/gps_huawei: cleanup called from inside a callback: refused, call it from another "
        "thread\n";
    for (const std::string kind : {"ENGINE_ON", "SESSION_BEGIN", "nmea", "location", "sv"}) {
        SCOPED_TRACE(kind);
        HarnessOptions o;
        o.log_file = dir.file("log-" + kind);
        start({"--rate", "20", "--loop"}, {}, o);
        harness->command("in-callback " + kind + " cleanup",
                         "in-callback " + kind + " cleanup armed");
        up_with_session();
        ASSERT_TRUE(harness->wait_count("in-callback " + kind + " cleanup -> 0", 1))
            << harness->process().out();
        expect_still_delivering();
        EXPECT_EQ(harness->log(), refused);
        EXPECT_EQ(harness->lines("status ENGINE_OFF").size(), 0u);
        expect_clean_end();
        EXPECT_TRUE(modem->at_bytes_become(kStartSequence + kEnd));
        finish_harness();
    }
}

// The capabilities callback holds nothing of the module's: cleanup from
// there really cleans up.
TEST_F(gps_reentry, cleanup_from_inside_the_capabilities_callback_cleans_up) {
    start({"--rate", "20", "--loop"});
    harness->command("in-callback caps cleanup", "in-callback caps cleanup armed");
    ASSERT_EQ(harness->status_of("init"), 0);
    EXPECT_TRUE(harness->wait_count("in-callback caps cleanup -> 0", 1))
        << harness->process().out();
    EXPECT_TRUE(harness->nth("status ENGINE_OFF", 1));
    EXPECT_TRUE(modem->at_bytes_become(kStartSequence + kEnd));
    EXPECT_EQ(harness->status_of("start"), -1);
    EXPECT_EQ(harness->log(), "");
}

// Stop and set_position_mode from inside a callback already worked; the
// entry points' own serialisation must not make them wait on the semaphore
// their delivery holds, even while a cleanup is under way.
TEST_F(gps_reentry, stop_and_interval_from_inside_a_delivery_still_return) {
    for (const std::string call : {"stop", "interval", "start"}) {
        SCOPED_TRACE(call);
        HarnessOptions o;
        o.log_file = dir.file("log-" + call);
        start({"--rate", "20", "--loop"}, {}, o);
        harness->command("in-callback location " + call, "in-callback location " + call);
        up_with_session();
        EXPECT_TRUE(harness->wait_count("in-callback location " + call + " -> 0", 1))
            << harness->process().out();
        // And from the last delivery, which a cleanup waits for.
        harness->command("in-callback ENGINE_OFF " + call, "in-callback ENGINE_OFF " + call);
        harness->command("cleanup", "cleanup done");
        EXPECT_EQ(harness->lines("in-callback ENGINE_OFF " + call + " -> ").size(), 1u)
            << harness->process().out();
        EXPECT_EQ(harness->log(), "");
        finish_harness();
    }
}

// The platform calls one operation at a time, but nothing breaks if it
// does not: the module serialises init, cleanup, start, stop and
// set_position_mode. Whatever order the calls take, nothing leaks, nothing
// is logged, and a plain init afterwards works.
TEST_F(gps_reentry, platform_threads_calling_at_once_are_served_one_after_another) {
    for (const std::string calls :
         {"cleanup,cleanup", "init,cleanup,start", "init,init,stop,cleanup,interval",
          "start,stop,cleanup,init,cleanup"}) {
        SCOPED_TRACE(calls);
        HarnessOptions o;
        o.log_file = dir.file("log-" + calls);
        start({"--rate", "50", "--loop"}, {}, o);
        modem->command("play", "playing");
        ASSERT_EQ(parse_line(harness->command("cycles 1", "cycles")).get("failures"), "0");
        Line before = parse_line(harness->command("resources", "resources"));
        ASSERT_EQ(harness->status_of("init"), 0);
        ASSERT_NE(harness->command("at-once 30 " + calls, "at-once 30 " + calls + " done", 120000),
                  "");
        harness->command("cleanup", "cleanup done");
        harness->command("drain", "drained");
        Line after = resources_once_settled(before);
        EXPECT_EQ(after.get("fds"), before.get("fds"));
        EXPECT_EQ(after.get("threads"), before.get("threads"));

        ASSERT_EQ(harness->status_of("init"), 0);
        ASSERT_EQ(harness->status_of("start"), 0);
        const size_t fixes = harness->lines("location ").size();
        EXPECT_TRUE(harness->wait_count("location ", fixes + 2));
        harness->command("cleanup", "cleanup done");
        EXPECT_EQ(harness->log(), "");
        finish_harness();
    }
}

}  // namespace
