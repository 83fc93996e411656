// Real receivers' output replayed through the simulated modem: everything
// is forwarded, and the fixes land where and when the capture was made.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "gps_rig.h"

using namespace gps_test;

namespace {

// One replay file, with the place and the UTC day that each of its valid fixes is checked against.
struct Capture {
    const char* file;
    double lat, lon;         // where it was recorded, roughly
    long long first_day_ms;  // UTC midnight of its date
};

const Capture kCaptures[] = {
    {"haicom-305N.nmea", -27.21, 153.05, 1175990400000LL},   // 2007-04-08
    {"quectel-eg25-g.nmea", 36.76, 31.41, 1662854400000LL},  // 2022-09-11
    {"bu353s4.nmea", -37.8, 175.3, 1419984000000LL},         // 2014-12-31
};

// The text the module should forward: the sim sends CR LF line ends and the
// port drops the CRs.
std::string expected_text(const std::string& path) {
    // A file that cannot be opened reads as nothing and yields an empty expected text.
    std::ifstream in(path);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // Blank lines and '#' comment lines are left out of the expected text.
        if (line.empty() || line[0] == '#') continue;
        out += line + "\n";
    }
    return out;
}

using gps_replay = GpsRig;

// For each capture, runs a fresh modem and harness, waits for the replay to finish, and then
// compares the forwarded text and the fixes with the file.
TEST_F(gps_replay, captures_are_forwarded_whole_and_give_fixes_at_their_place) {
    for (const Capture& c : kCaptures) {
        SCOPED_TRACE(c.file);
        start({"--nmea", capture(c.file), "--rate", "200"});
        ASSERT_EQ(harness->status_of("init"), 0);
        ASSERT_EQ(harness->command("interval 50", "set_position_mode"), "set_position_mode -> 0");
        ASSERT_EQ(harness->status_of("start"), 0);
        modem->command("play", "playing");
        ASSERT_TRUE(modem->expect("replay done"));
        const std::string want = expected_text(capture(c.file));
        // Summing each line's length field avoids unescaping the whole output on every wake-up.
        // The wait ends once as many bytes as the file holds have been forwarded.
        ASSERT_TRUE(harness->process().wait_until(
            [&](const std::string&, const std::string&) {
                size_t n = 0;
                for (auto& l : harness->parsed("nmea")) n += size_t(l.integer("length"));
                return n >= want.size();
            },
            kWaitMs));
        std::string got;
        for (auto& l : harness->parsed("nmea")) got += unescape(l.get("text"));
        EXPECT_EQ(got, want);

        // Stopping and waiting for SESSION_END means no fix is still arriving while the fixes are
        // checked.
        harness->command("stop", "stop");
        ASSERT_TRUE(harness->nth("status SESSION_END", 1));
        auto fixes = harness->parsed("location");
        ASSERT_FALSE(fixes.empty());
        for (auto& f : fixes) {
            // Only fixes whose flags have the lowest bit set are checked for place and time.
            if (!(f.integer("flags") & 1)) continue;
            EXPECT_NEAR(f.num("lat"), c.lat, 0.5);
            EXPECT_NEAR(f.num("lon"), c.lon, 0.5);
            // 86400000 ms is one day, so each fix's time must fall between the capture's UTC
            // midnight and the next one.
            EXPECT_GE(f.integer("time"), c.first_day_ms);
            EXPECT_LT(f.integer("time"), c.first_day_ms + 86400000LL);
        }
        harness->command("cleanup", "cleanup done");
        finish_harness();
        // Ends this capture's modem before the next iteration starts another.
        modem.reset();
    }
}

// The demo's run: the built-in track, a bounded session, then cleanup.
TEST_F(gps_replay, builtin_track_bounded_run_prints_status_fixes_and_satellites) {
    // --run 2 bounds the session, so the harness ends by itself, and --no-nmea is why no nmea
    // lines are expected.
    start({"--builtin", "--rate", "5", "--loop", "--autoplay"},
          {"--run", "2", "--interval", "200", "--no-nmea"});
    ASSERT_GE(harness->process().wait(kWaitMs), 0);
    EXPECT_EQ(harness->process().status(), 0) << harness->process().err();
    EXPECT_EQ(harness->statuses(), (std::vector<std::string>{"ENGINE_ON", "SESSION_BEGIN",
                                                             "SESSION_END", "ENGINE_OFF"}));
    auto fixes = harness->parsed("location");
    ASSERT_FALSE(fixes.empty());
    EXPECT_NEAR(fixes.back().num("lat"), 47.36, 0.1);
    EXPECT_NEAR(fixes.back().num("lon"), 8.54, 0.1);
    EXPECT_FALSE(harness->lines("sv ").empty());
    EXPECT_TRUE(harness->lines("nmea ").empty());
    // The AT port holds init's sequence plus the single end command from cleanup, and nothing
    // more.
    EXPECT_TRUE(modem->at_bytes_become(kStartSequence + kEnd));
}

}  // namespace
