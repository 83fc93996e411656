// Init and cleanup over and over: nothing may be left behind.
#include "gps_rig.h"

using namespace gps_test;

namespace {

using gps_lifecycle = GpsRig;

TEST_F(gps_lifecycle, many_cycles_leave_no_descriptor_and_no_thread_behind) {
    start({"--rate", "50", "--loop"});
    modem->command("play", "playing");
    // One cycle first: runtimes start helper threads of their own on first use.
    ASSERT_EQ(parse_line(harness->command("cycles 1", "cycles")).get("failures"), "0");
    Line before = parse_line(harness->command("resources", "resources"));
    Line cycles = parse_line(harness->command("cycles 200", "cycles", 400000));
    EXPECT_EQ(cycles.get("failures"), "0");
    Line after = resources_once_settled(before);
    EXPECT_EQ(after.get("fds"), before.get("fds"));
    EXPECT_EQ(after.get("threads"), before.get("threads"));
    EXPECT_EQ(harness->log(), "");
}

// The module's ports and sockets must not leak into programs the platform's
// process starts.
TEST_F(gps_lifecycle, descriptors_are_close_on_exec) {
    start();
    Line before = parse_line(harness->command("resources", "resources"));
    ASSERT_EQ(harness->status_of("init"), 0);
    ASSERT_TRUE(harness->nth("status ENGINE_ON", 1));
    Line during = parse_line(harness->command("resources", "resources"));
    EXPECT_GE(during.integer("fds"), before.integer("fds") + 5);  // 2 ports, 2 sockets, epoll
    EXPECT_EQ(during.get("inheritable"), before.get("inheritable"));
}

}  // namespace
