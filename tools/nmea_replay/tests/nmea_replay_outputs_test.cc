// nmea_replay --gpx and --sky, checked with the tools people open them with:
// gpsbabel reads back the fixes the replay delivered, xmllint finds both
// files well formed and each satellite of the last report once in the
// picture.
#include <corvane/testing/process.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "xml_tools.h"

namespace ct = corvane::testing;
namespace got = gps_output_test;

namespace {

// Path of the replay binary built in this tree, under the test framework's binary directory.
std::string replay_binary() {
    return ct::binary_dir() + "/tools/nmea_replay/nmea_replay";
}

// A fix with a position as the replay prints it.
using Fix = got::TrackFix;

// "fix    2  2026-03-14 08:00:01.000 UTC (1773475201000 ms)  LAT_LONG|..."
// "          lat 47.362000  lon 8.541000  alt 408.5 m  speed ..."
std::vector<Fix> positions_in(const std::string& out) {
    // The result holds one entry per printed position, in report order, each carrying the time of
    // the "fix" header above it.
    std::vector<Fix> fixes;
    std::istringstream in(out);
    long long ms = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("fix ", 0) == 0) {
            size_t open = line.find(" UTC (");
            // The offset of 6 skips the six characters of " UTC (", so the header in the example
            // above yields 1773475201000; a header without that marker gives 0.
            ms = open == std::string::npos ? 0 : atoll(line.c_str() + open + 6);
            continue;
        }
        char lat[32], lon[32], alt[32];
        // The leading space in the format skips the indentation; a line that does not fill all
        // three fields, such as a satellite line, is passed over.
        if (sscanf(line.c_str(), " lat %31s lon %31s alt %31s", lat, lon, alt) != 3) continue;
        if (lat[0] == '-' && lat[1] == '\0') continue;  // no position in this fix
        Fix f;
        f.lat = atof(lat);
        f.lon = atof(lon);
        // An altitude printed as "-" marks the fix as having none; atof then leaves alt at 0.
        f.has_alt = !(alt[0] == '-' && alt[1] == '\0');
        f.alt = atof(alt);
        f.ms = ms;
        fixes.push_back(f);
    }
    return fixes;
}

// The PRNs of the last satellite report the replay printed.
std::vector<int> last_report_prns(const std::string& out) {
    std::vector<int> prns;
    std::istringstream in(out);
    bool in_report = false;
    for (std::string line; std::getline(in, line);) {
        // Each "sv " header starts a new report and drops the PRNs of the one before, so only the
        // last report survives.
        if (line.rfind("sv ", 0) == 0) {
            prns.clear();
            in_report = true;
            continue;
        }
        // Only lines indented by at least nine spaces, directly after the header, belong to the
        // report; the first other line ends it, so the indented position lines after a "fix"
        // header never count.
        if (!in_report || line.rfind("         ", 0) != 0) {
            in_report = false;
            continue;
        }
        std::istringstream words(line);
        // atoi stops at the first non-digit, so a word such as "2:36/63/41*" adds PRN 2.
        for (std::string w; words >> w;) prns.push_back(atoi(w.c_str()));
    }
    return prns;
}

// Everything but the two lines that say where the files went.
std::string report_without_outputs(const std::string& out) {
    std::string kept;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("gpx: ", 0) != 0 && line.rfind("sky: ", 0) != 0) kept += line + "\n";
    return kept;
}

class nmea_replay_outputs : public ::testing::Test {
  protected:
    void SetUp() override {
        // A non-empty reason means an outside tool is missing; the test is then skipped, not
        // failed.
        std::string why = got::missing_tools();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    ct::TempDir dir;
    // These initialisers call dir.file, which works only because dir is declared before them and
    // so is constructed first.
    std::string gpx = dir.file("track.gpx"), svg = dir.file("sky.svg");
};

TEST_F(nmea_replay_outputs, track_and_picture_of_the_builtin_track_and_a_real_capture) {
    struct Case {
        const char* name;
        std::string path;
        size_t fixes;
    };
    const Case cases[] = {
        {"built-in track", CORVANE_BUILTIN_TRACK, 90},
        {"real capture, times with milliseconds", std::string(NMEA_TEST_DATA) + "/haicom-305N.nmea",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ct::Result r = ct::run(ct::target({replay_binary(), "--gpx", gpx, "--sky", svg, c.path}));
        ASSERT_EQ(0, r.exit_code()) << r.err;
        std::vector<Fix> fixes = positions_in(r.out);
        ASSERT_FALSE(fixes.empty());
        // A count of 0 leaves the number of fixes unchecked; only the built-in track's count is
        // fixed here.
        if (c.fixes) {
            EXPECT_EQ(fixes.size(), c.fixes);
        }
        // The gpx line must state exactly the number of positions parsed from the report, for
        // example 90 for the built-in track.
        EXPECT_NE(r.out.find("gpx: wrote " + std::to_string(fixes.size()) + " track points to " +
                             gpx + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("sky: wrote the sky view of the last of "), std::string::npos);
        got::expect_track_matches(gpx, fixes);
        std::vector<int> prns = last_report_prns(r.out);
        ASSERT_FALSE(prns.empty());
        got::expect_each_satellite_once(svg, prns);

        // Writing the files leaves the report itself as it was.
        ct::Result plain = ct::run(ct::target({replay_binary(), c.path}));
        // A run without --gpx and --sky must print the same report once the two output lines are
        // removed from this one.
        EXPECT_TRUE(report_without_outputs(r.out) == plain.out);
    }
}

// "$BODY*CS\r\n" with the checksum a receiver would send.
std::string sentence(const std::string& body) {
    // The NMEA checksum is the XOR of every byte between '$' and '*', printed as two upper-case
    // hex digits.
    unsigned sum = 0;
    for (char ch : body) sum ^= static_cast<unsigned char>(ch);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

TEST_F(nmea_replay_outputs, thirty_two_satellites_each_appear_once) {
    std::string text;
    // Each of six seconds carries an RMC, a GSA and eight GSV sentences of four satellites each,
    // so every satellite report lists 32.
    for (int second = 0; second < 6; ++second) {
        char time[16];
        // For second 5 this gives "080005.25", which the GPX check below expects as 08:00:05.250Z.
        snprintf(time, sizeof time, "0800%02d.25", second);
        text += sentence(std::string("GPRMC,") + time +
                         ",A,4721.720,N,00832.460,E,1.0,64.0,140326,,,A");
        text += sentence("GPGSA,A,3,01,03,05,07,09,11,13,15,17,19,21,23,1.8,0.9,1.5");
        for (int m = 1; m <= 8; ++m) {
            std::string gsv = "GPGSV,8," + std::to_string(m) + ",32";
            // Each satellite adds four fields (PRN, elevation, azimuth, SNR); k=0 and k=1 share
            // k/2=0, so their azimuths are 0 and 2, and the SNR shifts with the second.
            for (int k = (m - 1) * 4; k < m * 4; ++k) {
                char sv[32];
                // Pairs of satellites close together, as real skies have.
                snprintf(sv, sizeof sv, ",%02d,%02d,%03d,%02d", k + 1, (k * 37) % 88,
                         (k / 2 * 73) % 360 + k % 2 * 2, 15 + (k * 7 + second) % 35);
                gsv += sv;
            }
            text += sentence(gsv);
        }
    }
    // "-" makes the replay read the text given to run from standard input.
    ct::Result r = ct::run(ct::target({replay_binary(), "--sky", svg, "--gpx", gpx, "-"}), text);
    ASSERT_EQ(0, r.exit_code()) << r.err;
    std::vector<int> prns = last_report_prns(r.out);
    ASSERT_EQ(prns.size(), 32u) << r.out;
    got::expect_each_satellite_once(svg, prns);
    // The SVG is also rendered to sky.png, and any problem text reported fails the check.
    EXPECT_EQ(got::render_problems(svg, dir.file("sky.png")), "");
    // The times keep their hundredths.
    got::expect_track_matches(gpx, positions_in(r.out));
    EXPECT_NE(ct::read_file(gpx).find("<time>2026-03-14T08:00:05.250Z</time>"), std::string::npos);
}

TEST_F(nmea_replay_outputs, no_position_gives_an_empty_track_and_says_so) {
    // A lone GGA carries no date, so no fix is delivered and neither file gets anything to show.
    ct::Result r = ct::run(ct::target({replay_binary(), "--gpx", gpx, "--sky", svg, "-"}),
                           "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,,,\n");
    ASSERT_EQ(0, r.exit_code()) << r.err;
    EXPECT_NE(r.out.find("gpx: no position delivered: wrote an empty track to " + gpx + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("sky: no satellite report delivered: wrote a picture saying so to " + svg +
                         "\n"),
              std::string::npos);
    got::expect_track_matches(gpx, {});
    got::expect_each_satellite_once(svg, {});
}

TEST_F(nmea_replay_outputs, a_path_that_cannot_be_written_stops_before_the_replay) {
    struct Case {
        const char* option;
        std::string path, reason;
    };
    // A file in a missing directory fails with ENOENT; the temporary directory itself fails with
    // EISDIR.
    const Case cases[] = {
        {"--gpx", dir.file("missing/track.gpx"), "No such file or directory"},
        {"--sky", dir.path(), "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        ct::Result r = ct::run(ct::target({replay_binary(), c.option, c.path}));
        EXPECT_EQ(1, r.exit_code());
        EXPECT_EQ(r.err, "nmea_replay: cannot write " + c.path + ": " + c.reason + "\n");
        // Empty standard output shows the paths are checked before any replay output.
        EXPECT_EQ(r.out, "");
    }
    // --gpx with no file after it is a usage error (exit 2), not a write failure.
    ct::Result r = ct::run(ct::target({replay_binary(), "--gpx"}));
    EXPECT_EQ(2, r.exit_code());
    EXPECT_NE(r.err.find("usage: nmea_replay [--chunk BYTES] [--gpx FILE] [--sky FILE] [NMEA]"),
              std::string::npos);
}

}  // namespace
