// Every way a serving agent stops: signals, the daemon's release, the daemon
// leaving the bus, the bus going away; and name-owner news that must not stop
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kestrum_fixture.h"

namespace agent_test {
namespace {

using Action = std::function<void(PrivateBus&, Sim&, Process&)>;

void send_signal(Process& agent, int sig) {
    agent.signal(sig);
}

Action by_signal(int sig) {
    return [sig](PrivateBus&, Sim&, Process& agent) { send_signal(agent, sig); };
}

Action by_release() {
    return [](PrivateBus&, Sim& sim, Process&) {
        EXPECT_EQ(sim.call("@agent @path Release"), "reply Release");
    };
}

Action by_sim_command(const std::string& command, const std::string& ack) {
    return [command, ack](PrivateBus&, Sim& sim, Process&) {
        EXPECT_FALSE(sim.command(command, ack).empty());
    };
}

// The daemon closes its connection: the bus itself announces that its name
// has no owner any more.
Action by_sim_quit() {
    return [](PrivateBus&, Sim& sim, Process&) {
        sim.send("quit");
        EXPECT_EQ(exit_status(sim.process()), 0);
    };
}

// News that the agent must ignore; a signal ends the run afterwards, so the
// run shows the ordinary end of a signal.
Action ignored_then_sigint(const std::string& news) {
    return [news](PrivateBus&, Sim& sim, Process& agent) {
        ASSERT_FALSE(sim.command(news, "ok noc").empty());
        ASSERT_TRUE(sim.ping_agent()) << "the agent stopped serving";
        EXPECT_TRUE(agent.running());
        agent.signal(SIGINT);
    };
}

struct EndingCase {
    const char* name;
    Argv args;
    std::vector<std::string> answers;  // simulator set-up before the agent starts
    Action end;
    std::string err;
    int status;
    bool unregisters;
};

int count_unregister(const std::vector<std::string>& received) {
    return int(std::count_if(received.begin(), received.end(), [](const std::string& l) {
        return l.rfind("recv UnregisterAgent ", 0) == 0;
    }));
}

void run_endings(const std::vector<EndingCase>& cases) {
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        Sim sim(bus);
        for (const std::string& a : c.answers) ASSERT_FALSE(sim.command(a, "ok answer").empty());
        auto agent = start_agent(bus, c.args);
        ASSERT_TRUE(sim.agent_serving()) << agent->err();
        c.end(bus, sim, *agent);
        EXPECT_EQ(exit_status(*agent), c.status);
        EXPECT_EQ(agent->err(), c.err);
        EXPECT_EQ(agent->out(), "");
        std::vector<std::string> received = sim.received();
        EXPECT_EQ(count_unregister(received), c.unregisters ? 1 : 0);
        if (c.unregisters) {
            EXPECT_EQ(received.back(),
                      "recv UnregisterAgent /org/kestrum/hci0 o:" + default_agent_path(*agent));
        }
    }
}

const Argv kRegistration{"1234"};
const Argv kPairing{"1234", "00:11:22:33:44:66"};

TEST(agent_endings, signals) {
    run_endings({
        {"SIGINT in registration mode", kRegistration, {}, by_signal(SIGINT), "", 0, true},
        {"SIGTERM in registration mode", kRegistration, {}, by_signal(SIGTERM), "", 0, true},
        {"SIGINT in pairing mode", kPairing, {}, by_signal(SIGINT), "", 0, false},
        {"SIGTERM in pairing mode", kPairing, {}, by_signal(SIGTERM), "", 0, false},
        {"UnregisterAgent refused",
         kRegistration,
         {"answer UnregisterAgent error org.kestrum.Error.DoesNotExist No such agent"},
         by_signal(SIGTERM),
         "Can't unregister agent\nNo such agent\n",
         0,
         true},
    });
}

TEST(agent_endings, the_daemon_ends_it) {
    run_endings({
        {"Release in registration mode",
         kRegistration,
         {},
         by_release(),
         "Agent has been released\n",
         0,
         false},
        {"Release in pairing mode",
         kPairing,
         {},
         by_release(),
         "Agent has been released\n",
         0,
         false},
        {"daemon gives up its name",
         kRegistration,
         {},
         by_sim_command("release", "released"),
         "Agent has been terminated\n",
         0,
         false},
        {"daemon leaves the bus",
         kRegistration,
         {},
         by_sim_quit(),
         "Agent has been terminated\n",
         0,
         false},
        {"daemon leaves the bus in pairing mode",
         kPairing,
         {},
         by_sim_quit(),
         "Agent has been terminated\n",
         0,
         false},
    });
}

// A daemon that answers the agent's registration or takes its pairing
// request and leaves the bus at once may be gone before the agent watches
// its name. The agent must still end, as when the daemon leaves later,
// instead of serving a daemon that is no more (and refusing the next one).
// Each case runs three times: whether the daemon wins the race varies.
TEST(agent_endings, a_daemon_that_leaves_right_after_answering_still_ends_it) {
    struct Case {
        const char* name;
        Argv args;
        std::string answer;
    } cases[] = {
        {"registration mode", kRegistration, "answer RegisterAgent leave"},
        {"pairing mode", kPairing, "answer CreatePairedDevice leave"},
    };
    for (const Case& c : cases) {
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            PrivateBus bus;
            Sim sim(bus);
            ASSERT_FALSE(sim.command(c.answer, "ok answer").empty());
            auto agent = start_agent(bus, c.args);
            EXPECT_EQ(exit_status(sim.process()), 0);
            EXPECT_EQ(exit_status(*agent), 0) << "the agent outlived its daemon";
            EXPECT_EQ(agent->err(), "Agent has been terminated\n");
            EXPECT_EQ(agent->out(), "");
        }
    }
}

// Only the bus can tell that the daemon has gone; the same news sent by the
// daemon's own connection is ignored without a word. Which news from the bus
// counts is agent_watch's table; a stranger's forgeries are agent_strangers'.
TEST(agent_endings, name_owner_news_not_from_the_bus_is_ignored) {
    run_endings({
        {"the daemon's end, told by the daemon itself",
         kRegistration,
         {},
         ignored_then_sigint("noc @agent s:org.kestrum s::1.1 s:"),
         "",
         0,
         true},
        {"the same in pairing mode",
         kPairing,
         {},
         ignored_then_sigint("noc @agent s:org.kestrum s::1.1 s:"),
         "",
         0,
         false},
        {"malformed news draws no diagnostic",
         kRegistration,
         {},
         ignored_then_sigint("noc @agent s:org.kestrum u:0"),
         "",
         0,
         true},
    });
}

// libdbus ends the process itself when the bus connection is lost.
TEST(agent_endings, the_bus_going_away_ends_the_process_with_status_1) {
    run_endings({
        {"registration mode",
         kRegistration,
         {},
         [](PrivateBus& bus, Sim&, Process&) { bus.stop(); },
         "",
         1,
         false},
        {"pairing mode",
         kPairing,
         {},
         [](PrivateBus& bus, Sim&, Process&) { bus.stop(); },
         "",
         1,
         false},
    });
}

}  // namespace
}  // namespace agent_test
