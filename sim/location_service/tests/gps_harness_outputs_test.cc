// gps_harness --gpx and --sky with the real module and the simulated modem:
// gpsbabel reads back exactly the positions the module delivered, xmllint
// finds both files well formed, and the picture shows each satellite of the
// last report once. The files are written only once the module is done.
#include <hardware/gps.h>
#include <sys/stat.h>

#include "gps_rig.h"
#include "xml_tools.h"

using namespace gps_test;
namespace got = gps_output_test;

namespace {

class gps_outputs : public GpsRig {
  protected:
    void SetUp() override {
        std::string why = got::missing_tools();
        if (!why.empty()) GTEST_SKIP() << why;
        GpsRig::SetUp();
    }
    std::string gpx = dir.file("track.gpx"), svg = dir.file("sky.svg");

    // Runs the harness for `seconds` against the modem playing `modem_args`.
    void run(const Argv& modem_args, const char* seconds) {
        start(modem_args,
              {"--run", seconds, "--interval", "200", "--no-nmea", "--gpx", gpx, "--sky", svg});
        ASSERT_GE(harness->process().wait(kWaitMs), 0);
        ASSERT_EQ(harness->process().status(), 0) << harness->process().err();
    }

    void expect_track_is_what_was_delivered() {
        std::vector<Line> fixes;
        for (Line& l : harness->parsed("location"))
            if (l.integer("flags") & GPS_LOCATION_HAS_LAT_LONG) fixes.push_back(l);
        ASSERT_FALSE(fixes.empty());
        EXPECT_EQ(harness->lines("gpx ").at(0),
                  "gpx wrote " + std::to_string(fixes.size()) + " track points to " + gpx);
        std::vector<got::TrackFix> expected;
        for (Line& f : fixes) {
            got::TrackFix t;
            t.lat = f.num("lat");
            t.lon = f.num("lon");
            t.ms = f.integer("time");
            t.has_alt = f.integer("flags") & GPS_LOCATION_HAS_ALTITUDE;
            if (t.has_alt) t.alt = f.num("alt");
            expected.push_back(t);
        }
        got::expect_track_matches(gpx, expected);
    }

    void expect_last_report_once_each() {
        std::vector<Line> reports = harness->parsed("sv");
        ASSERT_FALSE(reports.empty());
        // "list=2/36/63/41,5/26/38/112,..."
        std::vector<int> prns;
        std::istringstream list(reports.back().get("list"));
        for (std::string sv; std::getline(list, sv, ',');) prns.push_back(atoi(sv.c_str()));
        ASSERT_FALSE(prns.empty());
        got::expect_each_satellite_once(svg, prns);
        EXPECT_EQ(harness->lines("sky ").at(0),
                  "sky wrote the sky view of the last of " + std::to_string(reports.size()) +
                      " satellite reports (" + std::to_string(prns.size()) + " satellites) to " +
                      svg);
    }
};

TEST_F(gps_outputs, builtin_track_gpsbabel_reads_back_the_delivered_fixes) {
    run({"--builtin", "--rate", "5", "--loop", "--autoplay"}, "3");
    expect_track_is_what_was_delivered();
    expect_last_report_once_each();
}

TEST_F(gps_outputs, real_capture_keeps_its_milliseconds_and_places) {
    run({"--nmea", capture("haicom-305N.nmea"), "--rate", "10", "--loop", "--autoplay"}, "3");
    expect_track_is_what_was_delivered();
    expect_last_report_once_each();
    // Its fixes are stamped .798 to .802 s past the second.
    std::string track = read_file(gpx);
    EXPECT_NE(track.find("Z</time>"), std::string::npos) << track;
    EXPECT_EQ(track.find(".000Z</time>"), std::string::npos) << track;
}

TEST_F(gps_outputs, no_position_writes_an_empty_track_and_says_so) {
    // A modem that says nothing: the session runs, no fix comes.
    run({}, "1");
    EXPECT_TRUE(harness->lines("location ").empty());
    EXPECT_EQ(harness->lines("gpx ").at(0),
              "gpx no position delivered: wrote an empty track to " + gpx);
    EXPECT_EQ(harness->lines("sky ").at(0),
              "sky no satellite report delivered: wrote a picture saying so to " + svg);
    EXPECT_EQ(got::xml_problems(gpx), "");
    EXPECT_EQ(got::xml_problems(svg), "");
    std::string error;
    EXPECT_TRUE(got::gpsbabel_points(gpx, &error).empty());
    EXPECT_EQ(error, "");
}

// The files stay empty while the module runs: they are written from the
// recorded copies after cleanup, so they cannot delay a delivery.
TEST_F(gps_outputs, files_are_written_only_once_the_module_is_done) {
    start({"--builtin", "--rate", "5", "--loop", "--autoplay"},
          {"--no-nmea", "--gpx", gpx, "--sky", svg});
    ASSERT_EQ(harness->status_of("init"), 0);
    harness->command("interval 200", "set_position_mode");
    ASSERT_EQ(harness->status_of("start"), 0);
    ASSERT_TRUE(harness->wait_count("location ", 3));
    ASSERT_TRUE(harness->wait_count("sv ", 1));
    struct stat st;
    ASSERT_EQ(stat(gpx.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    ASSERT_EQ(stat(svg.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    harness->command("stop", "stop");
    harness->process().close_stdin();
    ASSERT_GE(harness->process().wait(kWaitMs), 0);
    EXPECT_EQ(harness->process().status(), 0) << harness->process().err();
    expect_track_is_what_was_delivered();
    expect_last_report_once_each();
}

TEST_F(gps_outputs, unwritable_path_fails_before_the_module_is_loaded) {
    struct Case {
        Argv args;
        std::string error;
    };
    const Case cases[] = {
        {{"--gpx", dir.file("missing/track.gpx")},
         "gps_harness: cannot write " + dir.file("missing/track.gpx") +
             ": No such file or directory\n"},
        {{"--sky", dir.path(), "--run", "1"},
         "gps_harness: cannot write " + dir.path() + ": Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Argv argv = target({harness_path()});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = corvane::testing::run(argv);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");  // no "module" line: nothing was loaded
    }
}

}  // namespace
