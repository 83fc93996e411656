// The six methods of the agent object as the daemon sees them: the answer to
// each call, and what the agent prints for it.
#include <gtest/gtest.h>

#include <chrono>

#include "kestrum_fixture.h"

namespace agent_test {
namespace {

// One row of a table that run_cases works through: each row starts its own agent, makes a single
// call on it, and compares the simulator's report and the agent's two output streams exactly. The
// one exception is UnknownMethod outcomes, which are compared by prefix.
struct MethodCase {
    const char* name;
    Argv args;             // the agent's command line (registration mode)
    std::string call;      // what the simulator calls on the agent object
    std::string outcome;   // the simulator's report of the answer
    std::string out, err;  // the agent's output for the call, exact
};

// The error name libdbus answers with when the agent leaves a call unhandled. run_cases uses its
// presence in an expected outcome to switch to a prefix comparison, because the bus appends its
// own explanation after the name.
const char kUnknown[] = "org.freedesktop.DBus.Error.UnknownMethod";
// Template for a refusal; rejected() fills in the "%s". The expected line ends in a space and is
// compared exactly, so the simulator's report must carry nothing after it.
const char kRejected[] = "error %s org.kestrum.Error.Rejected ";

// Replaces only the first "%s", two characters long. For example, rejected("Authorize") gives
// "error Authorize " followed by the Rejected error name and the trailing space.
std::string rejected(const std::string& method) {
    std::string line = kRejected;
    line.replace(line.find("%s"), 2, method);
    return line;
}

// Builds only the start of the report, for example "error Pair " followed by the UnknownMethod
// name and a space. run_cases compares just this many leading characters of the actual outcome.
std::string unknown(const std::string& method) {
    return std::string("error ") + method + " " + kUnknown + " ";
}

// One bus and one simulator serve every case in the range, while each case starts a fresh agent.
// An ASSERT failure stops the remaining cases of the range, and the agent's standard error is
// printed to show why it never served.
void run_cases(const MethodCase* begin, const MethodCase* end) {
    PrivateBus bus;
    Sim sim(bus);
    for (const MethodCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        auto agent = start_agent(bus, c->args);
        ASSERT_TRUE(sim.agent_serving()) << agent->err();
        // A leading "--iface=..." word calls under that interface instead.
        std::string call = c->call, iface;
        // For "--iface=org.example.Other Release", iface becomes "--iface=org.example.Other "
        // (with the space, because of the +1) and call becomes "Release". The prefix is then put
        // back in front of "@agent". A word with no space gives npos+1, which wraps to 0, so iface
        // stays empty and call is unchanged.
        if (call.rfind("--iface=", 0) == 0) {
            iface = call.substr(0, call.find(' ') + 1);
            call.erase(0, iface.size());
        }
        // For instance, "@agent @path RequestPinCode o:/dev/a" is sent, and the simulator's
        // one-line report of the answer comes back.
        std::string outcome = sim.call(iface + "@agent @path " + call);
        // The bus's own error carries libdbus's explanation; its name is
        // what matters.
        if (c->outcome.compare(0, 6, "error ") == 0 &&
            c->outcome.find(kUnknown) != std::string::npos)
            EXPECT_EQ(outcome.substr(0, c->outcome.size()), c->outcome);
        else
            EXPECT_EQ(outcome, c->outcome);
        // Output is collected only after the answer has arrived, so out() and err() are compared
        // with what the agent printed for this call.
        collect_output(*agent);
        EXPECT_EQ(agent->out(), c->out);
        EXPECT_EQ(agent->err(), c->err);
        // No call in these tables may end the run; this includes Release sent under a foreign
        // interface.
        EXPECT_TRUE(agent->running());
    }
}

// The PIN is sent as the exact text of the passkey argument. The passkey request converts that
// text the way passkey_number does: leading blanks are skipped, it stops at the first non-digit,
// saturates at 4294967295, and wraps a minus sign. For example, " 42x7" gives 42. The "--" lets
// "-1" through as the passkey rather than an option. A PIN that is not UTF-8 is refused without
// the request line, while the passkey form still converts "12\xff" to 12.
TEST(agent_methods, answers_from_the_passkey) {
    const MethodCase cases[] = {
        {"PIN with leading zeros is sent unchanged",
         {"000123"},
         "RequestPinCode o:/dev/a",
         "reply RequestPinCode s:000123",
         "Pincode request for device /dev/a\n",
         ""},
        {"PIN of letters",
         {"abcd"},
         "RequestPinCode o:/dev/a",
         "reply RequestPinCode s:abcd",
         "Pincode request for device /dev/a\n",
         ""},
        {"PIN with extra call arguments",
         {"0000"},
         "RequestPinCode o:/dev/b s:extra u:1",
         "reply RequestPinCode s:0000",
         "Pincode request for device /dev/b\n",
         ""},
        {"passkey drops leading zeros",
         {"000123"},
         "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:123",
         "Passkey request for device /dev/a\n",
         ""},
        {"passkey of letters is 0",
         {"abcd"},
         "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:0",
         "Passkey request for device /dev/a\n",
         ""},
        {"passkey stops at the first non-digit",
         {" 42x7"},
         "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:42",
         "Passkey request for device /dev/a\n",
         ""},
        {"passkey largest 32-bit value",
         {"4294967295"},
         "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:4294967295",
         "Passkey request for device /dev/a\n",
         ""},
        {"passkey overflow",
         {"4294967296"},
         "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:4294967295",
         "Passkey request for device /dev/a\n",
         ""},
        {"passkey far beyond 64 bits",
         {"123456789012345678901234567890"},
         "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:4294967295",
         "Passkey request for device /dev/a\n",
         ""},
        {"passkey with a minus sign wraps as on the 32-bit target",
         {"--", "-1"},
         "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:4294967295",
         "Passkey request for device /dev/a\n",
         ""},
        {"PIN that is not UTF-8 is refused, not sent",
         {"12\xff"},
         "RequestPinCode o:/dev/a",
         rejected("RequestPinCode"),
         "",
         "Can't send a PIN code that is not UTF-8 text\n"},
        {"passkey that is not UTF-8 still converts",
         {"12\xff"},
         "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:12",
         "Passkey request for device /dev/a\n",
         ""},
    };
    run_cases(std::begin(cases), std::end(cases));
}

// Outside reject mode, confirmation and authorisation are granted with empty replies, and the
// confirmation passkey is printed in full as an unsigned 32-bit value. Cancel answers with no
// arguments whatever it is given.
TEST(agent_methods, confirmation_authorisation_cancel) {
    const MethodCase cases[] = {
        {"confirmation is always given",
         {"1234"},
         "RequestConfirmation o:/dev/a u:654321",
         "reply RequestConfirmation",
         "Confirmation request of 654321 for device /dev/a\n",
         ""},
        {"confirmation of the largest passkey",
         {"1234"},
         "RequestConfirmation o:/dev/a u:4294967295",
         "reply RequestConfirmation",
         "Confirmation request of 4294967295 for device /dev/a\n",
         ""},
        {"authorisation is always given",
         {"1234"},
         "Authorize o:/dev/a s:0000110b-0000-1000-8000-00805f9b34fb",
         "reply Authorize",
         "Authorizing request for /dev/a\n",
         ""},
        {"cancel", {"1234"}, "Cancel", "reply Cancel", "Request canceled\n", ""},
        {"cancel ignores arguments",
         {"1234"},
         "Cancel s:x",
         "reply Cancel",
         "Request canceled\n",
         ""},
    };
    run_cases(std::begin(cases), std::end(cases));
}

// With -r or --reject, every request except Cancel is refused with the Rejected error and prints
// nothing. The 600-second delay in the confirmation case is not applied before the refusal.
// Argument checking still comes first: a malformed Authorize is left unhandled and gets its
// diagnostic, not a refusal.
TEST(agent_methods, reject_mode) {
    const MethodCase cases[] = {
        {"PIN",
         {"--reject", "1234"},
         "RequestPinCode o:/dev/a",
         rejected("RequestPinCode"),
         "",
         ""},
        {"passkey", {"-r", "1234"}, "RequestPasskey o:/dev/a", rejected("RequestPasskey"), "", ""},
        {"confirmation, no delay either",
         {"-r", "-d", "600", "1234"},
         "RequestConfirmation o:/dev/a u:1",
         rejected("RequestConfirmation"),
         "",
         ""},
        {"authorisation",
         {"-r", "1234"},
         "Authorize o:/dev/a s:uuid",
         rejected("Authorize"),
         "",
         ""},
        {"cancel still answered",
         {"-r", "1234"},
         "Cancel",
         "reply Cancel",
         "Request canceled\n",
         ""},
        {"malformed Authorize is left unhandled, not refused",
         {"-r", "1234"},
         "Authorize o:/dev/a",
         unknown("Authorize"),
         "",
         "Invalid arguments for Authorize method"},
    };
    run_cases(std::begin(cases), std::end(cases));
}

// A wrong signature, for example a string instead of an object path or i instead of u, makes the
// agent print a diagnostic with no newline and leave the call to libdbus, which answers
// UnknownMethod. Unknown method names and foreign interfaces draw no diagnostic at all.
TEST(agent_methods, malformed_or_foreign_calls_are_left_to_libdbus) {
    const MethodCase cases[] = {
        {"PIN with a string device",
         {"1234"},
         "RequestPinCode s:/dev/a",
         unknown("RequestPinCode"),
         "",
         "Invalid arguments for RequestPinCode method"},
        {"PIN with no arguments",
         {"1234"},
         "RequestPinCode",
         unknown("RequestPinCode"),
         "",
         "Invalid arguments for RequestPinCode method"},
        {"passkey with a number",
         {"1234"},
         "RequestPasskey u:5",
         unknown("RequestPasskey"),
         "",
         "Invalid arguments for RequestPasskey method"},
        {"confirmation without the passkey",
         {"1234"},
         "RequestConfirmation o:/dev/a",
         unknown("RequestConfirmation"),
         "",
         "Invalid arguments for RequestConfirmation method"},
        {"confirmation with a signed passkey",
         {"1234"},
         "RequestConfirmation o:/dev/a i:5",
         unknown("RequestConfirmation"),
         "",
         "Invalid arguments for RequestConfirmation method"},
        {"authorisation without the service",
         {"1234"},
         "Authorize o:/dev/a",
         unknown("Authorize"),
         "",
         "Invalid arguments for Authorize method"},
        {"unknown method", {"1234"}, "Pair o:/dev/a", unknown("Pair"), "", ""},
        {"PIN request under another interface",
         {"1234"},
         "--iface=org.example.Other RequestPinCode o:/dev/a",
         unknown("RequestPinCode"),
         "",
         ""},
        {"Release under another interface does not end the run",
         {"1234"},
         "--iface=org.example.Other Release",
         unknown("Release"),
         "",
         ""},
    };
    run_cases(std::begin(cases), std::end(cases));
}

// The delay: the request line, then the waiting line, then the answer no
// earlier than the delay. The lower bound cannot fail on a slow machine.
TEST(agent_methods, delay_before_answering) {
    // min_seconds is the lower bound on the time from sending the call to receiving its report.
    // Cases with 0 only check that no waiting line is printed.
    struct DelayCase {
        const char* name;
        std::string delay;
        std::string call, outcome, out;
        int min_seconds;
    } cases[] = {
        {"PIN", "2", "RequestPinCode o:/dev/a", "reply RequestPinCode s:1234",
         "Pincode request for device /dev/a\nWaiting for 2 seconds\n", 2},
        {"passkey", "1", "RequestPasskey o:/dev/a", "reply RequestPasskey u:1234",
         "Passkey request for device /dev/a\nWaiting for 1 seconds\n", 1},
        {"confirmation", "1", "RequestConfirmation o:/dev/a u:7", "reply RequestConfirmation",
         "Confirmation request of 7 for device /dev/a\nWaiting for 1 seconds\n", 1},
        {"authorisation is never delayed", "600", "Authorize o:/dev/a s:u", "reply Authorize",
         "Authorizing request for /dev/a\n", 0},
        {"delay 0", "0", "RequestPinCode o:/dev/a", "reply RequestPinCode s:1234",
         "Pincode request for device /dev/a\n", 0},
        {"negative delay means none", "-5", "RequestPinCode o:/dev/a",
         "reply RequestPinCode s:1234", "Pincode request for device /dev/a\n", 0},
        {"delay that is not a number means none", "soon", "RequestPasskey o:/dev/a",
         "reply RequestPasskey u:1234", "Passkey request for device /dev/a\n", 0},
    };
    // The bus and simulator are shared, and every case starts its own agent with the passkey 1234.
    PrivateBus bus;
    Sim sim(bus);
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A delay of "-5" or "soon" gives no wait and no waiting line. Authorize is answered at
        // once even with a delay of 600.
        auto agent = start_agent(bus, {"--delay", c.delay, "1234"});
        ASSERT_TRUE(sim.agent_serving()) << agent->err();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sim.call("@agent @path " + c.call), c.outcome);
        // Only the lower bound is checked, so a slow machine cannot fail it.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.min_seconds));
        collect_output(*agent);
        EXPECT_EQ(agent->out(), c.out);
        EXPECT_EQ(agent->err(), "");
    }
}

// A termination signal cuts the wait short; the answer still leaves, then
// the run ends as after any signal. The delay is one beyond int, read as
// the largest int on every ABI.
TEST(agent_methods, signal_during_the_delay_still_answers) {
    PrivateBus bus;
    Sim sim(bus);
    // 99999999999 does not fit an int; the waiting line shows it read as 2147483647.
    auto agent = start_agent(bus, {"--delay", "99999999999", "1234"});
    ASSERT_TRUE(sim.agent_serving()) << agent->err();
    // send() does not wait for the answer, so the test can act while the agent is still inside its
    // delay.
    sim.send("call @agent @path RequestPinCode o:/dev/a");
    // Waiting for this line makes sure the signal below arrives during the delay, not before the
    // request is read.
    ASSERT_TRUE(agent->wait_for_stdout("Waiting for 2147483647 seconds\n", kWaitMs));
    agent->signal(SIGTERM);
    // The reply still reaches the simulator after the signal.
    EXPECT_FALSE(sim.next_line("reply 2 RequestPinCode s:1234").empty());
    EXPECT_EQ(exit_status(*agent), 0);
    // The process exits with status 0, and registration mode's UnregisterAgent is the last thing
    // the daemon receives, after the answer.
    EXPECT_EQ(sim.received().back(),
              "recv UnregisterAgent /org/kestrum/hci0 o:" + default_agent_path(*agent));
}

}  // namespace
}  // namespace agent_test
