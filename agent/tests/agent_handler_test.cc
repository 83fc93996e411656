// The method handler called directly, for the states no command line can
// produce (no passkey held, a Release after a termination signal, callers
// that are not the daemon), and the passkey conversion on its own.
#include "agent_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "kestrum_fixture.h"

namespace {

struct NumberCase {
    const char* text;
    uint32_t value;
};

TEST(agent_handler, passkey_number_reads_like_strtoul_on_the_32_bit_target) {
    const NumberCase cases[] = {
        {"0", 0},
        {"123456", 123456},
        {"000123", 123},
        {"abc", 0},
        {"", 0},
        {"12ab34", 12},
        {" \t\n\v\f\r42", 42},
        {"+7", 7},
        {"-1", 4294967295u},
        {"-4294967295", 1},
        {"- 5", 0},
        {"+-5", 0},
        {"0x10", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"-4294967296", 4294967295u},
        {"18446744073709551616", 4294967295u},
        {"00000000000000000000000042", 42},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(passkey_number(c.text), c.value);
    }
}

const char kDaemon[] = ":1.5";

// Resets the process-wide values around each test. The daemon is known as
// kDaemon, and calls come from it unless a test says otherwise.
class agent_handler_calls : public ::testing::Test {
  protected:
    void SetUp() override { daemon_name = strdup(kDaemon); }

    void TearDown() override {
        passkey_value = nullptr;
        do_reject = 0;
        passkey_delay = 0;
        __io_canceled = 0;
        __io_terminated = 0;
        free(daemon_name);
        daemon_name = nullptr;
    }

    static DBusMessage* call(const char* method, const char* sender = kDaemon) {
        DBusMessage* msg =
            dbus_message_new_method_call("org.kestrum.test", "/agent", "org.kestrum.Agent", method);
        dbus_message_set_serial(msg, 7);
        if (sender) dbus_message_set_sender(msg, sender);
        return msg;
    }
};

// Black-box tests show the refusal a stranger gets; here, the callers no
// command line can produce: a call with no sender (only a connection without
// a bus delivers one), and any call before the daemon is known.
TEST_F(agent_handler_calls, a_caller_other_than_the_daemon_is_refused_and_changes_nothing) {
    agent_test::PrivateBus bus;
    DBusConnection* conn = dbus_connection_open_private(bus.address().c_str(), nullptr);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(dbus_bus_register(conn, nullptr));
    char passkey[] = "1234";
    passkey_value = passkey;
    struct Caller {
        const char* name;
        const char* sender;
        bool daemon_known;
    } callers[] = {
        {"another client", ":1.9", true},
        {"no sender", nullptr, true},
        {"the daemon's well-known name", "org.kestrum", true},
        {"before the daemon is known", kDaemon, false},
    };
    for (const Caller& c : callers) {
        if (!c.daemon_known) {
            free(daemon_name);
            daemon_name = nullptr;
        }
        for (const char* method : {"RequestPinCode", "RequestPasskey", "RequestConfirmation",
                                   "Authorize", "Cancel", "Release"}) {
            SCOPED_TRACE(std::string(c.name) + ": " + method);
            DBusMessage* msg = call(method, c.sender);
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(agent_message(conn, msg, nullptr), DBUS_HANDLER_RESULT_HANDLED);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(__io_terminated, 0);
            dbus_message_unref(msg);
        }
    }
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
}

TEST_F(agent_handler_calls, no_passkey_held_leaves_pin_and_passkey_requests_unhandled) {
    for (int reject : {0, 1}) {
        for (const char* method : {"RequestPinCode", "RequestPasskey"}) {
            SCOPED_TRACE(std::string(method) + (reject ? " in reject mode" : ""));
            do_reject = reject;
            DBusMessage* msg = call(method);
            // Malformed on purpose: the missing passkey is noticed first.
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            // No connection: nothing may be sent.
            EXPECT_EQ(agent_message(nullptr, msg, nullptr), DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
            dbus_message_unref(msg);
        }
    }
}

TEST_F(agent_handler_calls, release_after_a_termination_signal_is_silent) {
    agent_test::PrivateBus bus;
    DBusConnection* conn = dbus_connection_open_private(bus.address().c_str(), nullptr);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(dbus_bus_register(conn, nullptr));
    for (int canceled : {0, 1}) {
        SCOPED_TRACE(canceled ? "after a signal" : "no signal");
        __io_canceled = canceled;
        __io_terminated = 0;
        DBusMessage* msg = call("Release");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(agent_message(conn, msg, nullptr), DBUS_HANDLER_RESULT_HANDLED);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  canceled ? "" : "Agent has been released\n");
        EXPECT_EQ(__io_terminated, 1);
        dbus_message_unref(msg);
    }
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
}

}  // namespace
