// The name-owner watch called directly, with signals stamped as the bus
// would stamp them: which news ends the run, and that only the bus's own
// news counts. (On a real bus only the bus can send as the bus, so a
// malformed or foreign-name signal from it cannot be provoked black-box.)
#include "agent_watch.h"

#include <gtest/gtest.h>

#include <vector>

#include "agent_handler.h"

namespace {

const char kBus[] = "org.freedesktop.DBus";

struct NewsCase {
    const char* name;
    const char* sender;  // null: no sender at all
    std::vector<const char*> args;
    const char* err;
    bool ends_the_run;
};

TEST(agent_watch, only_the_bus_telling_that_the_daemon_has_gone_ends_the_run) {
    const NewsCase cases[] = {
        {"the daemon's name lost its owner",
         kBus,
         {"org.kestrum", ":1.5", ""},
         "Agent has been terminated\n",
         true},
        {"another name lost its owner", kBus, {"org.example.other", ":1.9", ""}, "", false},
        {"a name that only begins like the daemon's",
         kBus,
         {"org.kestrum.x", ":1.9", ""},
         "",
         false},
        {"the daemon's name changed owner", kBus, {"org.kestrum", ":1.1", ":1.7"}, "", false},
        {"the daemon's name got an owner", kBus, {"org.kestrum", "", ":1.7"}, "", false},
        {"malformed news from the bus",
         kBus,
         {"org.kestrum", ":1.5"},
         "Invalid arguments for NameOwnerChanged signal",
         false},
        {"news without arguments from the bus",
         kBus,
         {},
         "Invalid arguments for NameOwnerChanged signal",
         false},
        {"forged by another client", ":1.9", {"org.kestrum", ":1.5", ""}, "", false},
        {"forged by the daemon itself", ":1.5", {"org.kestrum", ":1.5", ""}, "", false},
        {"forged under a well-known name", "org.kestrum", {"org.kestrum", ":1.5", ""}, "", false},
        {"malformed and forged: no diagnostic", ":1.9", {"org.kestrum"}, "", false},
        {"no sender", nullptr, {"org.kestrum", ":1.5", ""}, "", false},
    };
    for (const NewsCase& c : cases) {
        SCOPED_TRACE(c.name);
        __io_terminated = 0;
        DBusMessage* sig = dbus_message_new_signal("/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "NameOwnerChanged");
        ASSERT_NE(sig, nullptr);
        if (c.sender) {
            ASSERT_TRUE(dbus_message_set_sender(sig, c.sender));
        }
        for (const char* arg : c.args)
            ASSERT_TRUE(dbus_message_append_args(sig, DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(agent_filter(nullptr, sig, nullptr), DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(__io_terminated, c.ends_the_run ? 1 : 0);
        dbus_message_unref(sig);
    }
    __io_terminated = 0;
}

}  // namespace
