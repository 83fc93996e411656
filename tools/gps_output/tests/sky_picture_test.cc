// The satellite picture: every satellite of the last report once, markers
// that never cover each other, and the chart over time only when it says
// something.
#include "sky_picture.h"

#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <set>

#include "sv_mask.h"
#include "xml_tools.h"

using corvane::gps_output::SkyPicture;
using corvane::gps_output::Spot;
using corvane::gps_output::spread_markers;
namespace got = gps_output_test;
namespace ct = corvane::testing;

namespace {

// One satellite as a test states it: PRN, C/N0, and elevation and azimuth in degrees.
struct Sv {
    int prn;
    float snr, elevation, azimuth;
};

// Fills a GpsSvStatus from svs, stopping at GPS_MAX_SVS entries, and sets the used-in-fix bit of
// each PRN in used.
GpsSvStatus report(const std::vector<Sv>& svs, const std::set<int>& used = {}) {
    GpsSvStatus s{};
    s.size = sizeof s;
    for (const Sv& sv : svs) {
        if (s.num_svs == GPS_MAX_SVS) break;
        GpsSvInfo& info = s.sv_list[s.num_svs++];
        info.size = sizeof info;
        info.prn = sv.prn;
        info.snr = sv.snr;
        info.elevation = sv.elevation;
        info.azimuth = sv.azimuth;
    }
    // PRN p uses bit (32 - p % 32) % 32. PRN 1 gives bit 31 and PRN 32 gives bit 0. PRN 65 also
    // gives bit 31, the same as PRN 1.
    for (int prn : used) s.used_in_fix_mask |= 1u << ((32 - prn % 32) % 32);
    return s;
}

// n satellites the way a receiver sees them: GPS then GLONASS PRNs, spread
// over the sky but with the close pairs and horizon crowds real skies have.
std::vector<Sv> sky_of(int n) {
    std::vector<Sv> svs;
    for (int i = 0; i < n; ++i) {
        // Satellites 0 to 19 get PRNs 2 to 21 and the rest get 65 upward, so n = 32 ends at PRN
        // 76.
        int prn = i < 20 ? 2 + i : 65 + (i - 20);
        // Elevations stay below 90: i = 1 gives 37 + 3 = 40, i = 4 gives 148 % 85 = 63, and the
        // largest possible is 84 + 3.
        float elevation = static_cast<float>((i * 37) % 85 + (i % 4 == 0 ? 0 : 3));
        float azimuth = static_cast<float>((i * 73) % 360);
        // Satellite i gets the azimuth of satellite i - 1 plus 2 degrees. For example, satellite 1
        // sits at 2 degrees and satellite 0 at 0 degrees.
        if (i % 5 == 1) azimuth = static_cast<float>(((i - 1) * 73) % 360 + 2);  // a close pair
        // C/N0 runs from 12 to 49 dB-Hz.
        svs.push_back({prn, static_cast<float>(12 + (i * 7) % 38), elevation, azimuth});
    }
    return svs;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes past each match, so overlapping matches are not counted.
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
    return n;
}

// The SVG written to a file, checked by xmllint when the machine has it.
struct Written {
    // dir is declared before path, so it is constructed first and dir.file can already be used.
    ct::TempDir dir;
    std::string path = dir.file("sky.svg");
    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // xmllint reads it.
    explicit Written(const std::string& svg) { std::ofstream(path) << svg; }
};

TEST(sky_picture, each_satellite_of_the_last_report_appears_once_with_its_prn) {
    for (int n : {0, 1, 12, 24, 32}) {
        SCOPED_TRACE(n);
        std::vector<Sv> svs = sky_of(n);
        std::set<int> used;
        // Every second satellite is marked used, so both the used and unused classes appear
        // whenever n > 1.
        for (int i = 0; i < n; i += 2) used.insert(svs[i].prn);
        SkyPicture picture;
        GpsSvStatus last = report(svs, used);
        // The three-satellite report is added first and only the last report is drawn, so the id
        // count must be exactly n.
        picture.add(0, report(sky_of(3)));  // an earlier report does not show in the sky
        picture.add(1, last);
        std::string svg = picture.document("test sky");
        EXPECT_EQ(count_of(svg, "id=\"prn-"), static_cast<size_t>(n));
        for (const Sv& sv : svs) {
            SCOPED_TRACE(sv.prn);
            std::string id = "id=\"prn-" + std::to_string(sv.prn) + "\"";
            ASSERT_EQ(count_of(svg, id), 1u);
            // g runs from the satellite's id to the next closing </g>, the group that holds its
            // marker and label.
            std::string g = svg.substr(svg.find(id), svg.find("</g>", svg.find(id)) - svg.find(id));
            // GLONASS PRNs share the bits of GPS ones: the mark follows the mask.
            bool marked = corvane::gps_output::sv_in_mask(last.used_in_fix_mask, sv.prn);
            // The expected class comes from the same mask test the picture uses. A GLONASS PRN
            // that shares a bit with a used GPS PRN is therefore expected to be filled.
            EXPECT_NE(g.find(marked ? "class=\"sat used\"" : "class=\"sat unused\""),
                      std::string::npos)
                << g;
            EXPECT_NE(g.find(">" + std::to_string(sv.prn) + "</text>"), std::string::npos) << g;
        }
        if (!got::have(got::kXmllint)) continue;
        Written file(svg);
        EXPECT_EQ(got::xml_problems(file.path), "");
        // Counting ids through XPath checks that they are attributes of real elements, not just
        // matching text.
        EXPECT_EQ(got::xpath(file.path, "count(//*[starts-with(@id, 'prn-')])"), std::to_string(n));
    }
}

TEST(sky_picture, odd_reports_still_show_each_satellite_once) {
    std::vector<Sv> svs = {
        {7, 30, 45, 100},   {7, 33, 46, 101},  // listed twice: the later entry counts
        {0, 20, 10, 10},    {-1, 20, 10, 10},  // no PRN: counted, not drawn
        {12, -1, -1, -1},                      // empty GSV fields
        {13, NAN, 95, 400},                    // outside the sky
        {200, 70, 0, 360},                     // beyond the scale, on the horizon
    };
    SkyPicture picture;
    picture.add(0, report(svs, {7, 200}));
    std::string svg = picture.document("odd");
    for (int prn : {7, 12, 13, 200})
        EXPECT_EQ(count_of(svg, "id=\"prn-" + std::to_string(prn) + "\""), 1u) << prn;
    // Exactly four satellites are drawn: PRN 7 once despite two entries, and the PRN 0 and -1
    // entries not at all.
    EXPECT_EQ(count_of(svg, "id=\"prn-"), 4u);
    // The description shows the second PRN 7 entry (46°, 101°, 33 dB-Hz).
    EXPECT_NE(svg.find("PRN 7: elevation 46°, azimuth 101°, C/N0 33 dB-Hz, used in the fix"),
              std::string::npos);
    EXPECT_NE(svg.find("PRN 12: no elevation or azimuth, no signal, not used in the fix"),
              std::string::npos);
    EXPECT_NE(svg.find("Reported without elevation or azimuth:"), std::string::npos);
    EXPECT_NE(svg.find("2 without a PRN not shown."), std::string::npos);
    // PRN 200 shares PRN 8's bit, and the picture says what that means.
    EXPECT_NE(svg.find("PRNs above 32 share the used-in-fix bit"), std::string::npos);
    // The NaN C/N0 and the out-of-range angles must never reach the text as printf's nan or inf.
    for (const char* absent : {"nan", "inf"}) EXPECT_EQ(svg.find(absent), std::string::npos);
    if (got::have(got::kXmllint)) {
        EXPECT_EQ(got::xml_problems(Written(svg).path), "");
    }
}

TEST(sky_picture, markers_never_cover_each_other) {
    // The limit is 6 beyond the horizon radius of 200 that the spots below are built with.
    const double r = 11, cx = 200, cy = 200, limit = 206;
    struct Case {
        const char* name;
        std::vector<Spot> places;
        bool unchanged;  // already apart: left where they are
    };
    // same puts all 32 spots at the centre; rim puts all 32 at the top of the horizon ring.
    std::vector<Spot> same(32, Spot{cx, cy}), rim(32, Spot{cx, cy - 200}), apart, real;
    // Twelve spots 30 degrees (0.5236 rad) apart on a ring of radius 150 have neighbours about 2 *
    // 150 * sin 15° ≈ 77.6 apart, well over 2r = 22.
    for (int i = 0; i < 12; ++i)
        apart.push_back({cx + 150 * sin(i * 0.5236), cy - 150 * cos(i * 0.5236)});
    for (const Sv& sv : sky_of(32)) {
        // Zenith at the centre, horizon at radius 200, azimuth clockwise from north (up):
        // elevation 45 gives rr = 100.
        double rr = 200 * (90 - sv.elevation) / 90, a = sv.azimuth * M_PI / 180;
        real.push_back({cx + rr * sin(a), cy - rr * cos(a)});
    }
    const Case cases[] = {{"32 at the zenith", same, false},
                          {"32 at one spot on the horizon", rim, false},
                          {"12 well apart", apart, true},
                          {"32 as a receiver sees them", real, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Spot> spots = spread_markers(c.places, r, cx, cy, limit);
        ASSERT_EQ(spots.size(), c.places.size());
        for (size_t i = 0; i < spots.size(); ++i) {
            // The 1e-6 allows for rounding when a marker is pushed exactly to the limit.
            EXPECT_LE(hypot(spots[i].x - cx, spots[i].y - cy), limit + 1e-6);
            for (size_t j = i + 1; j < spots.size(); ++j)
                EXPECT_GE(hypot(spots[i].x - spots[j].x, spots[i].y - spots[j].y), 2 * r)
                    << i << " and " << j;
        }
        // Spots that are already apart must come back exactly as given.
        if (c.unchanged)
            for (size_t i = 0; i < spots.size(); ++i) {
                EXPECT_DOUBLE_EQ(spots[i].x, c.places[i].x);
                EXPECT_DOUBLE_EQ(spots[i].y, c.places[i].y);
            }
    }
}

// The chart over time appears only from kMinReportsForHistory reports on. With fewer, the picture
// gives the number of reports the run had.
TEST(sky_picture, signal_over_time_needs_enough_reports) {
    struct Case {
        const char* name;
        size_t reports;
        double step_s;
        const char* shown;
    };
    const Case cases[] = {
        {"none", 0, 1, "this run had 0."},
        {"too few", SkyPicture::kMinReportsForHistory - 1, 1, "this run had 4."},
        {"enough", SkyPicture::kMinReportsForHistory, 1,
         "time since the first satellite report, s"},
        {"long run", 3600, 1, "time since the first satellite report, s"},
        {"no time passes", 8, 0, "satellite report number (the reports carry no time)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyPicture picture;
        for (size_t i = 0; i < c.reports; ++i) {
            std::vector<Sv> svs = sky_of(12);
            // C/N0 varies with PRN and report index, so every satellite's line changes over time.
            for (Sv& sv : svs) sv.snr = static_cast<float>((sv.prn * 3 + i) % 50);
            // With step_s 0 every report has time 0, which makes the chart fall back to the report
            // number.
            picture.add(static_cast<double>(i) * c.step_s, report(svs, {2, 3}));
        }
        std::string svg = picture.document("run");
        EXPECT_NE(svg.find(c.shown), std::string::npos);
        if (c.reports == 0) {
            EXPECT_NE(svg.find("No satellite report was delivered."), std::string::npos);
            EXPECT_EQ(picture.summary("s.svg"),
                      "no satellite report delivered: wrote a picture saying so to s.svg");
        }
        // 2u << 20 is 2 MiB, which the 3600-report run must stay under.
        EXPECT_LT(svg.size(), 2u << 20) << "the picture stays small for a long run";
        if (got::have(got::kXmllint)) {
            EXPECT_EQ(got::xml_problems(Written(svg).path), "");
        }
    }
}

TEST(sky_picture, names_its_axes_and_units) {
    SkyPicture picture;
    // Ten reports at times 0 to 9 are enough for the chart, so its time axis label is among those
    // checked.
    for (int i = 0; i < 10; ++i) picture.add(i, report(sky_of(12), {2}));
    std::string svg = picture.document("axes");
    for (const char* label :
         {"Rings: elevation, degrees above the horizon",
          "azimuth, degrees clockwise from true north", "C/N0 (signal to noise density), dB-Hz",
          ">PRN<", "time since the first satellite report, s", ">N<", ">E<", ">S<", ">W<",
          "filled: used in the fix", "hollow: in view, not used"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    // The summary counts every report but gives the number of satellites in the last one only.
    EXPECT_EQ(picture.summary("s.svg"),
              "wrote the sky view of the last of 10 satellite reports (12 satellites) to s.svg");
}

}  // namespace
