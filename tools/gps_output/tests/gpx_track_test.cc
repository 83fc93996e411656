// The GPX track: which locations become points, and what each point says.
#include "gpx_track.h"

#include <gtest/gtest.h>
#include <math.h>

#include <fstream>

#include "xml_tools.h"

using corvane::gps_output::GpxTrack;
using corvane::gps_output::kGpxExtensionNs;
namespace got = gps_output_test;
namespace ct = corvane::testing;

namespace {

// Builds a location with, by default, only the position flagged and a fixed timestamp whose text
// form the first test expects.
GpsLocation at(double lat, double lon, uint16_t flags = GPS_LOCATION_HAS_LAT_LONG) {
    GpsLocation l{};
    l.size = sizeof l;
    l.flags = flags;
    l.latitude = lat;
    l.longitude = lon;
    l.timestamp = 1773475200250LL;
    return l;
}

// Counts occurrences that do not overlap, by moving past each match.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
    return n;
}

// Well formed by xmllint, when the machine has it.
void expect_well_formed(const std::string& document) {
    // Without xmllint on the machine the check is skipped rather than failed.
    if (!got::have(got::kXmllint)) return;
    ct::TempDir dir;
    std::ofstream(dir.file("t.gpx")) << document;
    EXPECT_EQ(got::xml_problems(dir.file("t.gpx")), "");
}

TEST(gpx_track, a_point_carries_each_value_the_location_has) {
    GpxTrack track;
    // With flags 0x1f and every optional value set, the point is expected to carry ele, sat, pdop
    // and both extensions.
    GpsLocation full = at(47.362, 8.541, 0x1f);
    full.altitude = 408.5;
    full.speed = 1.25f;
    full.bearing = 64.0f;
    full.accuracy = 2.5f;
    ASSERT_TRUE(track.add(full, 8));
    GpsLocation bare = at(-27.123456789, 153.000001);
    bare.altitude = 99;  // stale: the flag is not set
    bare.accuracy = 7;
    bare.timestamp = 1175994123007LL;
    // bare has only the position flagged, so neither its altitude nor its accuracy may appear, and
    // a satellite count of -1 leaves out <sat>.
    ASSERT_TRUE(track.add(bare, -1));

    std::string doc = track.document("gps_harness", "built-in track");
    expect_well_formed(doc);
    EXPECT_NE(doc.find("<gpx version=\"1.1\" creator=\"gps_harness\""), std::string::npos);
    EXPECT_NE(doc.find("xmlns=\"http://www.topografix.com/GPX/1/1\""), std::string::npos);
    EXPECT_NE(doc.find("xmlns:cv=\"" + std::string(kGpxExtensionNs) + "\""), std::string::npos);
    EXPECT_NE(doc.find("<name>built-in track</name>"), std::string::npos);
    EXPECT_NE(doc.find("   <trkpt lat=\"47.362000000\" lon=\"8.541000000\">\n"
                       "    <ele>408.500</ele>\n"
                       "    <time>2026-03-14T08:00:00.250Z</time>\n"
                       "    <sat>8</sat>\n"
                       "    <pdop>2.500</pdop>\n"
                       "    <extensions>\n"
                       "     <cv:speed>1.250</cv:speed>\n"
                       "     <cv:bearing>64.00</cv:bearing>\n"
                       "    </extensions>\n"
                       "   </trkpt>\n"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("   <trkpt lat=\"-27.123456789\" lon=\"153.000001000\">\n"
                       "    <time>2007-04-08T01:02:03.007Z</time>\n"
                       "   </trkpt>\n"),
              std::string::npos)
        << doc;
    EXPECT_EQ(track.summary("t.gpx"), "wrote 2 track points to t.gpx");
}

TEST(gpx_track, only_places_on_earth_become_points) {
    struct Case {
        const char* name;
        GpsLocation location;
        bool kept;
        size_t rejected;
    };
    // rejected counts only flagged positions that lie off the globe; a location without the
    // position flag is dropped without being counted.
    const Case cases[] = {
        {"no position bit", at(47, 8, GPS_LOCATION_HAS_SPEED | GPS_LOCATION_HAS_ALTITUDE), false,
         0},
        {"poles and date line", at(-90, 180), true, 0},
        {"latitude past the pole", at(90.5, 8), false, 1},
        {"longitude past the date line", at(47, -180.01), false, 1},
        {"not a number", at(NAN, 8), false, 1},
        {"infinite", at(47, INFINITY), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GpxTrack track;
        EXPECT_EQ(track.add(c.location, 4), c.kept);
        EXPECT_EQ(track.points(), c.kept ? 1u : 0u);
        EXPECT_EQ(track.rejected(), c.rejected);
        expect_well_formed(track.document("x", "y"));
    }
    GpxTrack date_line;
    // Longitude +180 is expected to be written as -180.
    date_line.add(at(0, 180), -1);
    EXPECT_NE(date_line.document("x", "y").find("lon=\"-180.000000000\""), std::string::npos);
}

TEST(gpx_track, values_a_reader_cannot_use_are_left_out_of_the_point) {
    GpsLocation l = at(1, 2, 0x1f);
    l.altitude = NAN;
    l.speed = INFINITY;
    l.bearing = NAN;
    l.accuracy = 1e6f;  // beyond what GPX allows for a dilution of precision
    GpxTrack track;
    track.add(l, 0);
    std::string doc = track.document("x", "y");
    expect_well_formed(doc);
    // A non-finite or out-of-range value drops its element entirely, so no nan or inf text reaches
    // the file, while a satellite count of 0 is still written.
    for (const char* absent : {"<ele>", "<pdop>", "<extensions>", "nan", "inf"})
        EXPECT_EQ(doc.find(absent), std::string::npos) << absent;
    EXPECT_NE(doc.find("<sat>0</sat>"), std::string::npos);
}

TEST(gpx_track, no_position_gives_a_valid_empty_track_and_says_so) {
    GpxTrack track;
    track.add(at(47, 8, 0), -1);
    // The name holds XML special characters and a byte that is not valid UTF-8; the check below
    // expects them escaped and the byte replaced by '?'.
    std::string doc = track.document("nmea_replay", "a<b>&c.nmea \xff");
    expect_well_formed(doc);
    EXPECT_EQ(count_of(doc, "<trkpt"), 0u);
    EXPECT_NE(doc.find("<trkseg>\n  </trkseg>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<name>a&lt;b&gt;&amp;c.nmea ?</name>"), std::string::npos);
    EXPECT_EQ(track.summary("out.gpx"), "no position delivered: wrote an empty track to out.gpx");
    // A later rejected position adds a count of left-out points to the same summary line.
    track.add(at(95, 8), -1);
    EXPECT_EQ(track.summary("out.gpx"),
              "no position delivered: wrote an empty track to out.gpx (left out, not on the "
              "globe: 1)");
}

}  // namespace
