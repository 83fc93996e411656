// The agent on a bus that goes by its policy, as the tablet's system bus
// does, with the policy the device ships (device/corvane-agent-bus.conf) on
// top of a base: Debian's stock system policy (everything refused that no
// policy file allows), or a bus that allows everything. The daemon's calls
// go through; a stranger can neither take the daemon's name nor call the
// agent, and it is the bus that refuses it.
//
// The policy goes by uid, so the daemon and the agent run as one real user
// and the stranger as another (setpriv, which needs root). Both are accounts
// every Debian system has: the bus looks up each client's groups and drops a
// client whose uid has no account. The daemon's user stands in for the
// tablet's "bluetooth" in a copy of the shipped file.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kestrum_fixture.h"

namespace agent_test {
namespace {

using corvane::testing::read_file;
using corvane::testing::TempDir;

constexpr char kDaemonUser[] = "nobody";
constexpr char kStrangerUser[] = "www-data";

// setpriv's words that run a command as `user`, with no other groups.
Argv as_user(const char* user) {
    const passwd* pw = getpwnam(user);
    if (pw == nullptr) throw std::runtime_error(std::string("no account ") + user);
    return {"setpriv", "--reuid=" + std::to_string(pw->pw_uid),
            "--regid=" + std::to_string(pw->pw_gid), "--clear-groups", "--"};
}

// Writes the bus configuration: the base, then the shipped policy with the
// daemon's user in place of "bluetooth". Empty on success, else what failed.
std::string write_config(const TempDir& dir, const std::string& base) {
    std::string policy =
        read_file(corvane::testing::source_dir() + "/device/corvane-agent-bus.conf");
    const std::string tablet_user = "user=\"bluetooth\"";
    size_t at = policy.find(tablet_user);
    if (at == std::string::npos) return "the shipped policy names no user \"bluetooth\"";
    policy.replace(at, tablet_user.size(), std::string("user=\"") + kDaemonUser + "\"");
    if (policy.find(tablet_user) != std::string::npos)
        return "the shipped policy names the user \"bluetooth\" more than once";
    std::ofstream(dir.file("agent-bus.conf")) << policy;
    std::ofstream(dir.file("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <include>"
        << base << "</include>\n  <include>" << dir.file("agent-bus.conf")
        << "</include>\n</busconfig>\n";
    return "";
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

const char kBusRefusal[] = " org.freedesktop.DBus.Error.AccessDenied Rejected send message";

TEST(agent_bus_policy, only_the_daemons_user_owns_its_name_and_calls_the_agent) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the policy goes by uid: running the daemon and the stranger as other "
                        "users needs root";
    struct Base {
        const char* name;
        std::string config;
    } bases[] = {
        {"stock system policy", "/usr/share/dbus-1/system.conf"},
        {"a bus that allows everything",
         corvane::testing::source_dir() + "/sim/kestrum/private-bus.conf"},
    };
    struct Mode {
        const char* name;
        Argv args;
        const char* request;  // the call through which the daemon learns of the agent
    } modes[] = {
        {"registration mode", {"1234"}, "recv RegisterAgent "},
        {"pairing mode", {"1234", "00:11:22:33:44:66"}, "recv CreatePairedDevice "},
    };
    for (const Base& base : bases) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(base.name) + ", " + mode.name);
            TempDir config;
            ASSERT_EQ(write_config(config, base.config), "");
            PrivateBus bus(config.file("bus.conf"));
            ASSERT_TRUE(bus.open_to_every_user());
            Sim daemon(bus, Sim::Role::Daemon, as_user(kDaemonUser));
            auto agent = start_agent(bus, mode.args, as_user(kDaemonUser));
            ASSERT_FALSE(daemon.next_line(mode.request).empty()) << agent->err();

            // The daemon is served. (Its Peer.Ping, which the other tests use
            // to wait for the agent, is refused here like any call the
            // policy does not name: the agent object is registered before
            // the daemon hears of it, so calls wait in the agent's queue.)
            EXPECT_EQ(daemon.call("@agent @path RequestPinCode o:/dev/a"),
                      "reply RequestPinCode s:1234");
            EXPECT_EQ(daemon.call("@agent @path Authorize o:/dev/a s:u"), "reply Authorize");

            Sim stranger(bus, Sim::Role::Stranger, as_user(kStrangerUser));
            EXPECT_TRUE(
                starts_with(stranger.command("own", "error own "),
                            "error own org.freedesktop.DBus.Error.AccessDenied Connection"));
            ASSERT_TRUE(stranger.aim_at_agent_of(daemon));
            for (const char* call : {"RequestPinCode o:/dev/a", "Release"}) {
                std::string method = std::string(call).substr(0, std::string(call).find(' '));
                std::string outcome = stranger.call(std::string("@agent @path ") + call);
                EXPECT_TRUE(starts_with(outcome, "error " + method + kBusRefusal)) << outcome;
            }

            // Nothing of the stranger's reached the agent; the daemon still
            // ends it.
            EXPECT_EQ(daemon.call("@agent @path Release"), "reply Release");
            EXPECT_EQ(exit_status(*agent), 0);
            EXPECT_EQ(agent->out(),
                      "Pincode request for device /dev/a\nAuthorizing request for /dev/a\n");
            EXPECT_EQ(agent->err(), "Agent has been released\n");
        }
    }
}

}  // namespace
}  // namespace agent_test
