// Test rig for the GPS module: the simulated modem on two pseudo-terminals,
// and the location-service harness running the built gps.corvane.so inside
// the device-path sandbox, where the modem's ports are /dev/ttyUSB3 and
// /dev/ttyUSB4. Both are driven through their one-line command protocols.
#pragma once

#include <corvane/sim/line_escape.h>
#include <corvane/testing/process.h>
#include <corvane/testing/sandbox.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace gps_test {

using namespace corvane::testing;
using corvane::sim::escape;
using corvane::sim::unescape;

constexpr int kWaitMs = 20000;  // generous: a loaded machine, qemu, sanitizers

// The whole lines of text; a last line still being written is left out.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(text.substr(pos, nl - pos));
    return lines;
}

inline bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// "kind key=value key=value ..." as printed by the harness.
struct Line {
    std::string kind;
    std::map<std::string, std::string> values;
    std::string get(const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? "" : it->second;
    }
    double num(const std::string& key) const { return strtod(get(key).c_str(), nullptr); }
    long long integer(const std::string& key) const {
        return strtoll(get(key).c_str(), nullptr, 0);
    }
};

inline Line parse_line(const std::string& text) {
    Line line;
    std::istringstream in(text);
    in >> line.kind;
    for (std::string word; in >> word;) {
        auto eq = word.find('=');
        if (eq == std::string::npos)
            line.values[word] = "";
        else
            line.values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return line;
}

// A child driven by command lines, answering with lines on stdout.
class Driven {
  public:
    Driven(const Argv& argv, const Process::Options& opt) : p_(argv, opt) {}
    Process& process() { return p_; }

    // Waits for a line starting with prefix after the last one consumed.
    bool expect(const std::string& prefix, std::string* line = nullptr, int timeout_ms = kWaitMs) {
        std::string found;
        bool ok = p_.wait_until(
            [&](const std::string& out, const std::string&) {
                return find_from(out, prefix, &found) != std::string::npos;
            },
            timeout_ms);
        if (ok) {
            mark_ = find_from(p_.out(), prefix, &found) + found.size();
            if (line) *line = found;
        }
        return ok;
    }
    // Sends a command and returns its answer (the line starting with reply).
    std::string command(const std::string& cmd, const std::string& reply,
                        int timeout_ms = kWaitMs) {
        p_.write_stdin(cmd + "\n");
        std::string line;
        EXPECT_TRUE(expect(reply, &line, timeout_ms))
            << "no \"" << reply << "\" after " << cmd << "\n"
            << p_.out() << p_.err();
        return line;
    }
    std::vector<std::string> lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& l : lines_of(p_.out()))
            if (starts_with(l, prefix)) out.push_back(l);
        return out;
    }

  private:
    // Position of the first whole line starting with prefix at or after mark_.
    size_t find_from(const std::string& out, const std::string& prefix, std::string* line) const {
        size_t pos = mark_;
        while (pos < out.size()) {
            size_t nl = out.find('\n', pos);
            if (nl == std::string::npos) return std::string::npos;
            if (out.compare(pos, prefix.size(), prefix) == 0) {
                *line = out.substr(pos, nl - pos);
                return pos;
            }
            pos = nl + 1;
        }
        return std::string::npos;
    }

    Process p_;
    size_t mark_ = 0;
};

inline std::string modem_sim_path() {
    return binary_dir() + "/sim/modem/modem_sim";
}
inline std::string harness_path() {
    return binary_dir() + "/sim/location_service/gps_harness";
}
inline std::string capture(const std::string& name) {
    return source_dir() + "/gps/nmea/tests/data/" + name;
}

class ModemSim : public Driven {
  public:
    explicit ModemSim(const Argv& args = {}) : Driven(argv(args), {}) {
        std::string line;
        if (expect("data ", &line)) data_path = line.substr(5);
        if (expect("at ", &line)) at_path = line.substr(3);
        ready = expect("ready");
    }
    // Every byte the module wrote to the AT port so far.
    std::string at_bytes() {
        std::string all;
        for (auto& l : lines("at-rx ")) all += unescape(l.substr(6));
        return all;
    }
    // Waits until the AT port has received exactly `want` (and not more).
    ::testing::AssertionResult at_bytes_become(const std::string& want) {
        process().wait_until([&](const std::string&,
                                 const std::string&) { return at_bytes().size() >= want.size(); },
                             kWaitMs);
        std::string got = at_bytes();
        if (got == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "AT port got \"" << escape(got) << "\", want \"" << escape(want) << "\"";
    }
    void send(const std::string& bytes) { command("send " + escape(bytes), "sent "); }

    std::string data_path, at_path;
    bool ready = false;

  private:
    static Argv argv(const Argv& args) {
        Argv a = target({modem_sim_path()});
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }
};

struct HarnessOptions {
    Binds binds;
    std::vector<std::string> hides;
    Argv args;
    std::string log_file;  // the platform log's file; empty: "log" in the test's folder
    std::vector<std::pair<std::string, std::string>> env;  // added to the harness's environment
};

// The harness inside the sandbox, logging to a file of the test's own.
class HarnessRun : public Driven {
  public:
    HarnessRun(const TempDir& dir, const HarnessOptions& o)
        : Driven(argv(o), options(log_file(dir, o), o.env)), log_path_(log_file(dir, o)) {
        started = expect("module ");
    }
    std::string log() const { return read_file(log_path_); }
    int status_of(const std::string& cmd) {
        std::string reply = command(cmd, cmd.substr(0, cmd.find(' ')) + " -> ");
        return atoi(reply.substr(reply.find("-> ") + 3).c_str());
    }
    std::vector<std::string> statuses() {
        std::vector<std::string> s;
        for (auto& l : lines("status ")) s.push_back(parse_line(l.substr(7)).kind);
        return s;
    }
    std::vector<Line> parsed(const std::string& kind) {
        std::vector<Line> out;
        for (auto& l : lines(kind + " ")) out.push_back(parse_line(l));
        return out;
    }
    // Waits for the n-th (from 1) line starting with prefix, wherever it is.
    bool nth(const std::string& prefix, size_t n, std::string* line = nullptr) {
        if (!wait_count(prefix, n)) return false;
        if (line) *line = lines(prefix).at(n - 1);
        return true;
    }
    bool wait_count(const std::string& prefix, size_t n, int timeout_ms = kWaitMs) {
        return process().wait_until(
            [&](const std::string&, const std::string&) { return lines(prefix).size() >= n; },
            timeout_ms);
    }
    bool started = false;

  private:
    static Argv argv(const HarnessOptions& o) {
        Argv cmd = target({harness_path()});
        cmd.insert(cmd.end(), o.args.begin(), o.args.end());
        return sandbox_argv(o.binds, o.hides, cmd);
    }
    static std::string log_file(const TempDir& dir, const HarnessOptions& o) {
        return o.log_file.empty() ? dir.file("log") : o.log_file;
    }
    static Process::Options options(const std::string& log_path,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
        Process::Options opt;
        opt.env = {{"CORVANE_HW_PATH", binary_dir() + "/hw"}, {"CORVANE_LOG_FILE", log_path}};
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        return opt;
    }
    std::string log_path_;
};

// A simulated modem and the harness with the modem's ports at the fixed paths.
class GpsRig : public ::testing::Test {
  protected:
    void SetUp() override { CORVANE_NEED_SANDBOX(); }
    // A sanitizer's report in the harness (the module runs there) fails the test.
    void TearDown() override { finish_harness(); }
    void finish_harness() {
        if (!harness) return;
        // End it the platform's way (cleanup on end of input) so that
        // reports made at exit are seen too.
        if (harness->process().running()) {
            harness->process().close_stdin();
            harness->process().wait(kWaitMs);
        }
        const std::string& err = harness->process().err();
        for (const char* mark :
             {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_EQ(err.find(mark), std::string::npos) << err;
        harness.reset();
    }
    void start(const Argv& modem_args = {}, const Argv& harness_args = {}, HarnessOptions o = {}) {
        modem = std::make_unique<ModemSim>(modem_args);
        ASSERT_TRUE(modem->ready) << modem->process().err();
        o.binds = {{modem->data_path, "/dev/ttyUSB3"}, {modem->at_path, "/dev/ttyUSB4"}};
        o.args = harness_args;
        start_harness(o);
    }
    void start_harness(const HarnessOptions& o) {
        harness = std::make_unique<HarnessRun>(dir, o);
        ASSERT_TRUE(harness->started) << harness->process().out() << harness->process().err();
    }

    // All raw NMEA text the platform has received, in order.
    std::string forwarded() {
        std::string all;
        for (auto& l : harness->parsed("nmea")) all += unescape(l.get("text"));
        return all;
    }
    // The harness's descriptors and threads once the thread count is back to
    // before's: threads that have just been joined may take a moment to leave
    // the process's task list, so it asks until they have, within a limit.
    Line resources_once_settled(const Line& before) {
        Line after;
        for (int i = 0; i < 50; i++) {
            after = parse_line(harness->command("resources", "resources"));
            if (after.get("threads") == before.get("threads")) break;
            harness->command("sleep 100", "slept");
        }
        return after;
    }

    TempDir dir;
    std::unique_ptr<ModemSim> modem;
    std::unique_ptr<HarnessRun> harness;
};

// What init writes to the AT port, and what cleanup adds.
inline const std::string kStartSequence =
    "AT^WPEND\r\nAT^WPURL=http://supl.nokia.com\r\nAT^WPDOM=2\r\nAT^WPDGP\r\n";
inline const std::string kEnd = "AT^WPEND\r\n";

// Sentences with known content.
inline const std::string kRmc =
    "$GPRMC,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611,,,A*00\r\n";
inline const std::string kGga =
    "$GPGGA,141531,5230.600,N,01322.350,E,1,08,0.9,45.5,M,46.9,M,,*47\r\n";
inline const std::string kGsvCycle =
    "$GPGSV,2,1,05,04,40,083,46,32,17,308,41,12,07,344,39,14,22,228,45*75\r\n"
    "$GPGSV,2,2,05,20,70,120,35*47\r\n";
inline const std::string kGsa = "$GPGSA,A,3,04,32,,,,,,,,,,,2.5,1.3,2.1*39\r\n";

}  // namespace gps_test
