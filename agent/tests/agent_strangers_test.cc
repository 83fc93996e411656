// Another client of the bus beside the daemon: it may neither read the
// passkey through the agent's methods, nor end the agent with a Release or
// with a NameOwnerChanged of its own making. The daemon is served as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kestrum_fixture.h"

namespace agent_test {
namespace {

const char kDenied[] =
    " org.freedesktop.DBus.Error.AccessDenied Only the Bluetooth daemon may call the agent";

const Argv kRegistration{"1234"};
const Argv kPairing{"1234", "00:11:22:33:44:66"};

Argv with_options(Argv options, const Argv& args) {
    options.insert(options.end(), args.begin(), args.end());
    return options;
}

bool unregistered(Sim& daemon) {
    std::vector<std::string> received = daemon.received();
    return std::any_of(received.begin(), received.end(), [](const std::string& l) {
        return l.rfind("recv UnregisterAgent ", 0) == 0;
    });
}

// The daemon, a stranger beside it on the same private bus, and an agent
// serving the daemon that the stranger has found.
struct Scene {
    PrivateBus bus;
    Sim daemon{bus};
    Sim stranger{bus, Sim::Role::Stranger};
    std::unique_ptr<Process> agent;

    ::testing::AssertionResult start(const Argv& args) {
        agent = start_agent(bus, args);
        if (!daemon.agent_serving()) return ::testing::AssertionFailure() << agent->err();
        if (!stranger.aim_at_agent_of(daemon))
            return ::testing::AssertionFailure() << "the stranger found no agent";
        return ::testing::AssertionSuccess();
    }
};

// The agent waits 600 seconds before answering the daemon's PIN, passkey and
// confirmation requests, so a stranger's request that were served instead of
// refused would show as a call with no answer.
TEST(agent_strangers, every_method_is_refused_without_a_trace) {
    const char* const calls[] = {
        "RequestPinCode o:/dev/a",
        "RequestPasskey o:/dev/a",
        "RequestConfirmation o:/dev/a u:123456",
        "Authorize o:/dev/a s:0000110b-0000-1000-8000-00805f9b34fb",
        "Cancel",
        "Release",
        // Malformed: refused before the arguments are read, so no diagnostic.
        "RequestPinCode",
        "Authorize o:/dev/a",
    };
    for (const Argv& mode : {kRegistration, kPairing}) {
        SCOPED_TRACE(mode.size() == 1 ? "registration mode" : "pairing mode");
        Scene scene;
        ASSERT_TRUE(scene.start(with_options({"--delay", "600"}, mode)));
        auto& [bus, daemon, stranger, agent] = scene;
        for (const char* call : calls) {
            SCOPED_TRACE(call);
            std::string method = std::string(call).substr(0, std::string(call).find(' '));
            EXPECT_EQ(stranger.call(std::string("@agent @path ") + call),
                      "error " + method + kDenied);
            collect_output(*agent);
            EXPECT_EQ(agent->out(), "");
            EXPECT_EQ(agent->err(), "");
            EXPECT_TRUE(agent->running());
        }
        // The daemon is still served, and its own Release still ends the run.
        EXPECT_EQ(daemon.call("@agent @path Authorize o:/dev/b s:u"), "reply Authorize");
        EXPECT_EQ(daemon.call("@agent @path Release"), "reply Release");
        EXPECT_EQ(exit_status(*agent), 0);
        EXPECT_EQ(agent->out(), "Authorizing request for /dev/b\n");
        EXPECT_EQ(agent->err(), "Agent has been released\n");
        EXPECT_FALSE(unregistered(daemon));
    }
}

// Every local user can read a process's arguments (/proc/<pid>/cmdline,
// ps): once the agent serves, its passkey is no longer among them, and it
// still answers with it.
TEST(agent_strangers, cannot_read_the_passkey_from_the_command_line) {
    if (corvane::testing::is_emulated())
        GTEST_SKIP() << "under qemu-user /proc shows the emulator's own arguments, which the "
                        "program inside cannot reach";
    const std::string secret = "SECRET-PIN-4711";
    for (const Argv& mode : {Argv{secret}, Argv{secret, "00:11:22:33:44:66"}}) {
        SCOPED_TRACE(mode.size() == 1 ? "registration mode" : "pairing mode");
        Scene scene;
        ASSERT_TRUE(scene.start(mode));
        auto& [bus, daemon, stranger, agent] = scene;
        std::string cmdline =
            corvane::testing::read_file("/proc/" + std::to_string(agent->pid()) + "/cmdline");
        EXPECT_EQ(cmdline.find(secret), std::string::npos);
        EXPECT_NE(cmdline.find("/agent/agent"), std::string::npos) << "not the agent's arguments";
        if (mode.size() == 2) {
            EXPECT_NE(cmdline.find(mode[1]), std::string::npos);
        }
        EXPECT_EQ(daemon.call("@agent @path RequestPinCode o:/dev/a"),
                  "reply RequestPinCode s:" + secret);
        agent->signal(SIGINT);
        EXPECT_EQ(exit_status(*agent), 0);
    }
}

// What the stranger does; "DAEMON" in a command stands for the daemon's
// unique name.
struct HostileCase {
    const char* name;
    Argv mode;
    std::string command, ack;
};

std::string with_daemon_name(std::string command, const Sim& daemon) {
    size_t at = command.find("DAEMON");
    if (at != std::string::npos) command.replace(at, 6, daemon.unique_name());
    return command;
}

const HostileCase kHostile[] = {
    {"Release", kRegistration, "call @agent @path Release", "error "},
    {"Release in pairing mode", kPairing, "call @agent @path Release", "error "},
    {"news of the daemon's end, sent to the agent", kRegistration,
     "noc @agent s:org.kestrum s:DAEMON s:", "ok noc"},
    {"the same news in pairing mode", kPairing, "noc @agent s:org.kestrum s:DAEMON s:", "ok noc"},
    {"the same news, sent to everyone who watches the name", kRegistration,
     "noc * s:org.kestrum s:DAEMON s:", "ok noc"},
    {"malformed news draws no diagnostic", kRegistration, "noc @agent s:org.kestrum u:0", "ok noc"},
};

// After the stranger's attempt the agent still answers the daemon's request,
// and a signal still ends the run the ordinary way (registration mode then
// unregisters: the stranger's Release set nothing).
TEST(agent_strangers, cannot_end_the_agent) {
    for (const HostileCase& c : kHostile) {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_TRUE(scene.start(c.mode));
        auto& [bus, daemon, stranger, agent] = scene;
        ASSERT_FALSE(stranger.command(with_daemon_name(c.command, daemon), c.ack).empty());
        // The stranger's messages reach the agent in the order they were
        // sent: once its Ping is answered, the attempt has been dealt with.
        ASSERT_TRUE(stranger.ping_agent()) << "the agent stopped serving";
        EXPECT_TRUE(agent->running());
        EXPECT_EQ(daemon.call("@agent @path RequestPinCode o:/dev/a"),
                  "reply RequestPinCode s:1234");
        agent->signal(SIGINT);
        EXPECT_EQ(exit_status(*agent), 0);
        EXPECT_EQ(agent->out(), "Pincode request for device /dev/a\n");
        EXPECT_EQ(agent->err(), "");
        EXPECT_EQ(unregistered(daemon), c.mode.size() == 1);
    }
}

// The bus's own word still counts, whatever a stranger said before.
TEST(agent_strangers, the_daemon_leaving_still_ends_the_agent) {
    auto quit = [](Sim& daemon) {
        daemon.send("quit");
        EXPECT_EQ(exit_status(daemon.process()), 0);
    };
    struct LeavingCase {
        const char* name;
        Argv mode;
        std::function<void(Sim&)> leave;
    } cases[] = {
        {"the daemon leaves the bus", kRegistration, quit},
        {"the daemon leaves the bus in pairing mode", kPairing, quit},
        {"the daemon gives up its name", kRegistration,
         [](Sim& daemon) { EXPECT_FALSE(daemon.command("release", "released").empty()); }},
    };
    for (const LeavingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        ASSERT_TRUE(scene.start(c.mode));
        auto& [bus, daemon, stranger, agent] = scene;
        ASSERT_FALSE(stranger.command("noc @agent s:org.kestrum s::1.1 s:", "ok noc").empty());
        ASSERT_TRUE(stranger.ping_agent());
        c.leave(daemon);
        EXPECT_EQ(exit_status(*agent), 0);
        EXPECT_EQ(agent->out(), "");
        EXPECT_EQ(agent->err(), "Agent has been terminated\n");
        EXPECT_FALSE(unregistered(daemon));
    }
}

}  // namespace
}  // namespace agent_test
