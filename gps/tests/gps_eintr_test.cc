// The module's interruptible calls failing with EINTR at random, as under a
// storm of signals: a library preloaded into the harness
// (gps/tests/eintr_fault.c) makes them fail without doing anything, and the
// module must make each again, losing and repeating nothing.
#include <algorithm>

#include "gps_rig.h"

using namespace gps_test;

namespace {

class gps_eintr : public GpsRig {
  protected:
    void SetUp() override {
        GpsRig::SetUp();
        HarnessOptions o;
        o.env = {{"LD_PRELOAD", binary_dir() + "/gps/tests/libgps_eintr_fault.so"}};
        start({}, {}, o);
    }
    // Ends the harness and gives the fault library's count of each failed call.
    Line faults_made() {
        harness->process().close_stdin();
        harness->process().wait(kWaitMs);
        for (auto& l : lines_of(harness->process().err()))
            if (starts_with(l, "eintr-fault:")) return parse_line(l);
        return Line{};
    }
};

TEST_F(gps_eintr, every_interrupted_call_is_made_again_and_nothing_is_lost) {
    // Init and cleanup over and over: the ports' opens, the AT writes, the
    // event set, the command sockets and the semaphore.
    ASSERT_EQ(parse_line(harness->command("cycles 20", "cycles", 120000)).get("failures"), "0");
    ASSERT_EQ(harness->status_of("init"), 0);
    ASSERT_EQ(harness->command("interval 100", "set_position_mode"), "set_position_mode -> 0");
    ASSERT_EQ(harness->status_of("start"), 0);
    ASSERT_TRUE(harness->nth("status SESSION_BEGIN", 1));
    // Every byte the modem sends reaches the platform once, in order, and
    // each position becomes a fix.
    std::string sent;
    for (int i = 0; i < 20; i++) {
        const std::string text = kRmc + kGga + kGsvCycle + kGsa;
        modem->send(text);
        sent += text;
    }
    sent.erase(std::remove(sent.begin(), sent.end(), '\r'), sent.end());
    EXPECT_TRUE(harness->process().wait_until(
        [&](const std::string&, const std::string&) { return forwarded().size() >= sent.size(); },
        kWaitMs));
    EXPECT_EQ(forwarded(), sent);
    ASSERT_TRUE(harness->wait_count("location ", 1));
    EXPECT_NEAR(parse_line(harness->lines("location ").back()).num("lat"), 52.51, 1e-6);
    ASSERT_TRUE(harness->wait_count("sv ", 1));
    ASSERT_EQ(harness->status_of("stop"), 0);
    ASSERT_TRUE(harness->nth("status SESSION_END", 21));
    harness->command("cleanup", "cleanup done");
    // The AT port got every command of each cycle's start and end once.
    std::string at_want;
    for (int i = 0; i < 21; i++) at_want += kStartSequence + kEnd;
    EXPECT_TRUE(modem->at_bytes_become(at_want));
    EXPECT_EQ(harness->log(), "");

    // Every kind of call was really interrupted.
    Line faults = faults_made();
    ASSERT_EQ(faults.kind, "eintr-fault:") << harness->process().err();
    for (const char* call :
         {"read", "write", "open", "send", "sem_wait", "epoll_ctl", "epoll_wait"}) {
        EXPECT_GT(faults.integer(call), 0) << call;
    }
}

}  // namespace
