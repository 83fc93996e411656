// nmea_replay as the demo runs it: the real binary on the built-in track, on
// a real capture, on odd input and on bad command lines.
#include <corvane/testing/process.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace ct = corvane::testing;

namespace {

std::string replay_binary() {
    return ct::binary_dir() + "/tools/nmea_replay/nmea_replay";
}

// Counts non-overlapping occurrences: each search resumes just past the end of the previous match.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
    return n;
}

TEST(nmea_replay, builtin_track_by_default) {
    ct::Result r = ct::run(ct::target({replay_binary()}));
    ASSERT_EQ(0, r.exit_code()) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, r.out.find(CORVANE_BUILTIN_TRACK));
    // The leading newline counts only headers at the start of a line; the built-in track yields 90
    // of each.
    EXPECT_EQ(90u, count_of(r.out, "\nfix "));
    EXPECT_EQ(90u, count_of(r.out, "\nsv  "));
    // The first second: the date arrives after that second's GGA.
    EXPECT_NE(std::string::npos,
              r.out.find("fix    1  2026-03-14 08:00:00.000 UTC (1773475200000 ms)  "
                         "LAT_LONG|SPEED|BEARING|ACCURACY\n"
                         "          lat 47.362000  lon 8.541000  alt -  speed 0.00 m/s  "
                         "bearing 64.0  accuracy 2.50\n"))
        << r.out.substr(0, 600);
    // From the second fix on, ALTITUDE is among the flags, while the first fix printed alt as "-".
    EXPECT_NE(std::string::npos,
              r.out.find("fix    2  2026-03-14 08:00:01.000 UTC (1773475201000 ms)  "
                         "LAT_LONG|ALTITUDE|SPEED|BEARING|ACCURACY\n"));
    EXPECT_NE(std::string::npos, r.out.find("sv     1  12 satellites  used 0x"));
    // Checks the start of the first satellite line, including its indentation and the spacing
    // between entries.
    EXPECT_NE(std::string::npos,
              r.out.find("\n            2:36/63/41*   5:26/38/112*   7:15/12/301 "));
    // The closing summary line counts fixes and satellite reports.
    EXPECT_NE(std::string::npos, r.out.find(": 90 fixes, 90 satellite reports\n"));
}

TEST(nmea_replay, chunk_size_does_not_change_the_report) {
    ct::Result whole = ct::run(ct::target({replay_binary(), "--chunk", "65536"}));
    ct::Result bytes = ct::run(ct::target({replay_binary(), "--chunk", "1"}));
    ASSERT_EQ(0, whole.exit_code());
    ASSERT_EQ(0, bytes.exit_code());
    // The first line is dropped before comparing, so only the rest of the output must match
    // between chunk sizes 65536 and 1.
    auto body = [](const std::string& out) { return out.substr(out.find('\n')); };
    EXPECT_TRUE(body(whole.out) == body(bytes.out));
}

TEST(nmea_replay, real_capture_and_standard_input) {
    std::string path = std::string(NMEA_TEST_DATA) + "/quectel-L70.nmea";
    ct::Result from_file = ct::run(ct::target({replay_binary(), path}));
    ASSERT_EQ(0, from_file.exit_code()) << from_file.err;
    EXPECT_NE(std::string::npos, from_file.out.find("2022-03-09 15:01"));
    EXPECT_NE(std::string::npos, from_file.out.find("lat 51.06"));
    EXPECT_NE(std::string::npos, from_file.out.find("lon -114.09"));

    // The same capture fed through "-" on standard input must give the same body as reading the
    // file.
    ct::Result from_stdin = ct::run(ct::target({replay_binary(), "-"}), ct::read_file(path));
    ASSERT_EQ(0, from_stdin.exit_code());
    auto body = [](const std::string& out) { return out.substr(out.find('\n')); };
    EXPECT_TRUE(body(from_file.out) == body(from_stdin.out));
}

TEST(nmea_replay, odd_input_is_replayed_without_fixes) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"binary noise", std::string("\0\xff\n\r$$,,*\n", 10) + std::string(70000, 'x')},
        {"no date ever", "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ct::Result r = ct::run(ct::target({replay_binary(), "-"}), c.text);
        EXPECT_EQ(0, r.exit_code()) << r.err;
        // Every case ends with zero counts followed by the no-position line.
        EXPECT_NE(std::string::npos,
                  r.out.find(": 0 fixes, 0 satellite reports\nno position received\n"))
            << r.out;
    }
}

TEST(nmea_replay, bad_command_lines) {
    struct Case {
        ct::Argv args;
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        {{"/nonexistent/track.nmea"}, 1, "nmea_replay: cannot open /nonexistent/track.nmea: "},
        {{"--chunk", "0"}, 2, "nmea_replay: --chunk must be 1 to 65536: 0\n"},
        {{"--chunk", "12x"}, 2, "--chunk must be"},
        {{"--bogus"}, 2, "usage: nmea_replay [--chunk BYTES] [--gpx FILE] [--sky FILE] [NMEA]\n"},
        {{"a.nmea", "b.nmea"}, 2, "usage: nmea_replay"},
    };
    for (const Case& c : cases) {
        // Each case is named in failures by its first argument.
        SCOPED_TRACE(c.args[0]);
        ct::Argv argv{replay_binary()};
        // The case's arguments follow the binary path, which is argv[0].
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ct::Result r = ct::run(ct::target(argv));
        EXPECT_EQ(c.exit_code, r.exit_code());
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
}

}  // namespace
