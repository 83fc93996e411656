// The agent's command line, its start-up calls to the daemon in both modes,
// and every start-up failure the simulator can provoke.
#include <gtest/gtest.h>

#include "kestrum_fixture.h"

namespace agent_test {
namespace {

// Printed to standard output, exactly, when no passkey is given (status 1) and for -h/--help
// (status 0).
const char kUsage[] =
    "Bluetooth agent ver 4.69\n\n"
    "Usage:\n\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]\n\n";

// Start-up in each mode: what the daemon receives, in order. "AGENT" stands
// for the default agent path made from the process id.
struct StartupCase {
    const char* name;
    Argv args;
    // The calls the simulator records, in order; the test compares the whole list, so any extra
    // call fails it.
    std::vector<std::string> received;
};

// Replaces only the first "AGENT", which is 5 characters long; each expected line holds at most
// one. For example, "o:AGENT" becomes "o:" followed by the default path for the agent's process
// id.
std::string with_agent_path(std::string line, const std::string& path) {
    size_t at = line.find("AGENT");
    if (at != std::string::npos) line.replace(at, 5, path);
    return line;
}

// Each run makes one adapter lookup, DefaultAdapter or FindAdapter with the -a value, then
// RegisterAgent, or CreatePairedDevice when a device follows the passkey. The capability defaults
// to DisplayYesNo, and "--capabilites" is spelled as the agent expects. Words after the passkey
// are not options: "--reject" becomes the device and "--help" is ignored.
TEST(agent_startup, calls_the_daemon_in_order_in_each_mode) {
    const StartupCase cases[] = {
        {"registration with defaults",
         {"1234"},
         {"recv DefaultAdapter /", "recv RegisterAgent /org/kestrum/hci0 o:AGENT s:DisplayYesNo"}},
        {"adapter by name",
         {"--adapter", "hci0", "1234"},
         {"recv FindAdapter / s:hci0",
          "recv RegisterAgent /org/kestrum/hci0 o:AGENT s:DisplayYesNo"}},
        {"adapter by address, own path and capability",
         {"-a", "00:11:22:33:44:55", "--path", "/my/agent", "--capabilites", "KeyboardOnly",
          "1234"},
         {"recv FindAdapter / s:00:11:22:33:44:55",
          "recv RegisterAgent /org/kestrum/hci0 o:/my/agent s:KeyboardOnly"}},
        {"an option given twice takes its last value",
         {"-c", "NoInputNoOutput", "-c", "DisplayOnly", "-p", "/first", "-p", "/second", "1234"},
         {"recv DefaultAdapter /", "recv RegisterAgent /org/kestrum/hci0 o:/second s:DisplayOnly"}},
        {"pairing",
         {"1234", "00:0A:0B:0C:0D:0E"},
         {"recv DefaultAdapter /",
          "recv CreatePairedDevice /org/kestrum/hci0 s:00:0A:0B:0C:0D:0E o:AGENT s:DisplayYesNo"}},
        {"an option after the passkey is the device",
         {"1234", "--reject", "--help"},
         {"recv DefaultAdapter /",
          "recv CreatePairedDevice /org/kestrum/hci0 s:--reject o:AGENT s:DisplayYesNo"}},
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        Sim sim(bus);
        // Every case has its own bus and simulator, so the recorded calls are only this agent's.
        auto agent = start_agent(bus, c.args);
        ASSERT_TRUE(sim.agent_serving()) << agent->err();
        // The agent object answers under the path it announced (and is not
        // in reject mode even when "--reject" followed the passkey).
        EXPECT_EQ(sim.call("@agent @path RequestPinCode o:/dev/a"), "reply RequestPinCode s:1234");
        std::vector<std::string> expected;
        for (const std::string& line : c.received)
            expected.push_back(with_agent_path(line, default_agent_path(*agent)));
        EXPECT_EQ(sim.received(), expected);
        EXPECT_TRUE(agent->running()) << agent->err();
    }
}

// Runs that end before the bus is touched: the bus address names a socket
// that does not exist, so any attempt to connect would show as "Can't get on
// system bus".
struct CommandLineCase {
    // When err_is_prefix is true the err field is not compared. Instead, standard error must
    // mention "option" and must not show the bus error.
    const char* name;
    Argv args;
    std::string out;
    std::string err;  // exact, or with match_prefix only its start
    bool err_is_prefix;
    int status;
};

// Options are checked in order, so "-p agent --help" fails on the path before help is reached,
// while "-r -h 1234 dev" prints usage with status 0. Paths that are relative, contain "//" or end
// in "/" are refused. Options without a passkey print the usage with status 1. A device,
// capability or adapter that is not UTF-8 ends the run with its own message before any connection
// is attempted.
TEST(agent_startup, command_line_ends_the_run_with_the_right_text_and_status) {
    const CommandLineCase cases[] = {
        {"no arguments", {}, kUsage, "", false, 1},
        {"options but no passkey", {"--reject", "-d", "3"}, kUsage, "", false, 1},
        {"help", {"--help"}, kUsage, "", false, 0},
        {"help before the passkey", {"-r", "-h", "1234", "dev"}, kUsage, "", false, 0},
        {"relative path", {"--path", "agent", "1234"}, "", "Invalid path\n", false, 1},
        {"relative path before help", {"-p", "agent", "--help"}, "", "Invalid path\n", false, 1},
        {"path that libdbus cannot send",
         {"--path", "/a//b", "1234"},
         "",
         "Invalid path\n",
         false,
         1},
        {"path with a trailing slash", {"--path", "/a/", "1234"}, "", "Invalid path\n", false, 1},
        {"unknown option", {"--bogus", "1234"}, "", "", true, 1},
        {"unknown short option", {"-x", "1234"}, "", "", true, 1},
        {"missing option value", {"-d"}, "", "", true, 1},
        {"missing option value before passkey", {"--adapter"}, "", "", true, 1},
        {"device that is not UTF-8",
         {"1234", "\xff\xfe"},
         "",
         "Invalid device: not UTF-8 text\n",
         false,
         1},
        {"capability that is not UTF-8",
         {"-c", "\xc3", "1234"},
         "",
         "Invalid capability: not UTF-8 text\n",
         false,
         1},
        {"adapter that is not UTF-8",
         {"-a", "hci\x80", "1234"},
         "",
         "Invalid adapter: not UTF-8 text\n",
         false,
         1},
    };
    corvane::testing::TempDir dir;
    // The system bus address points at a file in an empty temporary directory, so any connection
    // attempt fails with "Can't get on system bus".
    Process::Options env{
        {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}}, {}, true};
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The built agent binary is run directly, with empty standard input, rather than through
        // start_agent.
        Argv argv{corvane::testing::binary_dir() + "/agent/agent"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = corvane::testing::run(corvane::testing::target(argv), "", kWaitMs, env);
        EXPECT_EQ(r.exit_code(), c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.err_is_prefix) {
            // getopt_long's own diagnostic: one line naming the problem.
            EXPECT_NE(r.err.find("option"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Can't get on system bus"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// A valid command line does reach the connection attempt; the message has no trailing newline and
// is compared exactly.
TEST(agent_startup, no_system_bus) {
    corvane::testing::TempDir dir;
    Process::Options env{
        {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}}, {}, true};
    auto r = corvane::testing::run(
        corvane::testing::target({corvane::testing::binary_dir() + "/agent/agent", "1234"}), "",
        kWaitMs, env);
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't get on system bus");
}

// A daemon that answers the start-up calls badly. Each "answer" command is
// given to the simulator before the agent starts.
struct DaemonFailureCase {
    const char* name;
    std::vector<std::string> answers;
    Argv args;
    std::string err;  // exact standard error
    std::vector<std::string> received;
};

// A lookup failure prints "Can't get default adapter" or "Can't find adapter <name>", followed by
// the error's text. The received lists show that the run stops right after the failing call:
// nothing is registered once a lookup fails. hci7 gets no scripted answer, so "No such adapter"
// comes from the simulator itself. A reply of the wrong type or with no arguments yields libdbus's
// argument error followed by a blank line.
TEST(agent_startup, daemon_failures_end_the_run_with_status_1) {
    const DaemonFailureCase cases[] = {
        {"DefaultAdapter error reply",
         {"answer DefaultAdapter error org.kestrum.Error.NoSuchAdapter No adapter present"},
         {"1234"},
         "Can't get default adapter\nNo adapter present\n",
         {"recv DefaultAdapter /"}},
        {"FindAdapter for an unknown adapter",
         {},
         {"--adapter", "hci7", "1234"},
         "Can't find adapter hci7\nNo such adapter\n",
         {"recv FindAdapter / s:hci7"}},
        {"FindAdapter error reply in pairing mode",
         {"answer FindAdapter error org.kestrum.Error.Failed Adapter is off"},
         {"-a", "hci0", "1234", "00:11:22:33:44:66"},
         "Can't find adapter hci0\nAdapter is off\n",
         {"recv FindAdapter / s:hci0"}},
        {"lookup reply carries a string",
         {"answer DefaultAdapter badreply"},
         {"1234"},
         "Can't get reply arguments\nArgument 0 is specified to be of type \"object_path\", but "
         "is actually of type \"string\"\n\n",
         {"recv DefaultAdapter /"}},
        {"lookup reply is empty",
         {"answer FindAdapter empty"},
         {"-a", "hci0", "1234"},
         "Can't get reply arguments\nArgument 0 is specified to be of type \"object_path\", but "
         "is actually of type \"invalid\"\n\n",
         {"recv FindAdapter / s:hci0"}},
        {"RegisterAgent error reply",
         {"answer RegisterAgent error org.kestrum.Error.AlreadyExists Agent already exists"},
         {"--path", "/taken", "1234"},
         "Can't register agent\nAgent already exists\n",
         {"recv DefaultAdapter /", "recv RegisterAgent /org/kestrum/hci0 o:/taken s:DisplayYesNo"}},
    };
    for (const DaemonFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        Sim sim(bus);
        // Each answer must be acknowledged with "ok answer" before the agent starts, or the case
        // stops.
        for (const std::string& a : c.answers) ASSERT_FALSE(sim.command(a, "ok answer").empty());
        auto agent = start_agent(bus, c.args);
        EXPECT_EQ(exit_status(*agent), 1);
        EXPECT_EQ(agent->out(), "");
        EXPECT_EQ(agent->err(), c.err);
        EXPECT_EQ(sim.received(), c.received);
    }
}

// Without the daemon on the bus the bus itself refuses the lookup.
TEST(agent_startup, daemon_not_on_the_bus) {
    // No simulator runs, so the name has no owner, and the bus's own refusal text is what the
    // agent prints after its first line.
    PrivateBus bus;
    auto agent = start_agent(bus, {"1234"});
    EXPECT_EQ(exit_status(*agent), 1);
    EXPECT_EQ(agent->err(),
              "Can't get default adapter\n"
              "The name org.kestrum was not provided by any .service files\n");
}

// A daemon that never answers: libdbus's default time-out (25 s) ends the
// blocking call, and the run ends like any failed lookup.
TEST(agent_startup, daemon_never_answers_the_lookup) {
    PrivateBus bus;
    Sim sim(bus);
    ASSERT_FALSE(sim.command("answer DefaultAdapter silent", "ok answer").empty());
    auto agent = start_agent(bus, {"1234"});
    // The wait of 90000 ms leaves ample margin over libdbus's time-out.
    int st = agent->wait(90000);
    ASSERT_TRUE(st >= 0 && WIFEXITED(st)) << agent->err();
    EXPECT_EQ(WEXITSTATUS(st), 1);
    // Only the first line is fixed. The rest is libdbus's time-out text, of which the test
    // requires just the word "reply".
    EXPECT_EQ(agent->err().rfind("Can't get default adapter\n", 0), 0u) << agent->err();
    EXPECT_NE(agent->err().find("reply"), std::string::npos) << agent->err();
}

}  // namespace
}  // namespace agent_test
