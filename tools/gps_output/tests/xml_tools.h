// The real tools people open our GPX and SVG files with, for the tests:
// xmllint (well-formedness, XPath counts), gpsbabel (reads the track) and
// rsvg-convert (draws the picture).
#pragma once

#include <corvane/testing/process.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace gps_output_test {

namespace ct = corvane::testing;

inline const char kXmllint[] = "/usr/bin/xmllint";
inline const char kGpsbabel[] = "/usr/bin/gpsbabel";
inline const char kRsvgConvert[] = "/usr/bin/rsvg-convert";

inline bool have(const char* tool) {
    return access(tool, X_OK) == 0;
}

// Why the test cannot run here, or "" (scripts/setup.sh installs both).
inline std::string missing_tools() {
    std::string why;
    for (const char* tool : {kXmllint, kGpsbabel, kRsvgConvert})
        if (!have(tool)) why += std::string(why.empty() ? "" : ", ") + tool;
    return why.empty() ? "" : why + " not installed (scripts/setup.sh installs them)";
}

// xmllint's complaints about the file, or "" when it is well formed.
inline std::string xml_problems(const std::string& path) {
    ct::Result r = ct::run({kXmllint, "--noout", "--nonet", path});
    if (r.exit_code() == 0 && r.err.empty()) return "";
    return "xmllint status " + std::to_string(r.exit_code()) + ": " + r.err;
}

// The value of an XPath expression over the file (without xmllint's line feed).
inline std::string xpath(const std::string& path, const std::string& expression) {
    std::string value = ct::run({kXmllint, "--nonet", "--xpath", expression, path}).out;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// What a real renderer says about the picture, or "" when it draws it.
inline std::string render_problems(const std::string& svg, const std::string& png) {
    ct::Result r = ct::run({kRsvgConvert, "-o", png, svg});
    if (r.exit_code() == 0 && r.err.empty() && !ct::read_file(png).empty()) return "";
    return "rsvg-convert status " + std::to_string(r.exit_code()) + ": " + r.err;
}

// One track point as gpsbabel's unicsv writer gives it back.
struct BabelPoint {
    double lat = 0, lon = 0;
    bool has_alt = false;
    double alt = 0;
    std::string date, time;  // "2026/03/14", "08:00:00.250"
};

// The track points gpsbabel reads from a GPX file; *error says why not.
inline std::vector<BabelPoint> gpsbabel_points(const std::string& path, std::string* error) {
    ct::Result r = ct::run({kGpsbabel, "-t", "-i", "gpx", "-f", path, "-o", "unicsv", "-F", "-"});
    std::vector<BabelPoint> points;
    if (r.exit_code() != 0) {
        *error = "gpsbabel status " + std::to_string(r.exit_code()) + ": " + r.err;
        return points;
    }
    std::istringstream in(r.out);
    std::string header;
    std::getline(in, header);
    std::vector<std::string> columns;
    {
        std::istringstream h(header);
        for (std::string c; std::getline(h, c, ',');) {
            while (!c.empty() && (c.back() == '\r' || c.back() == ' ')) c.pop_back();
            columns.push_back(c);
        }
    }
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::istringstream l(line);
        BabelPoint p;
        size_t i = 0;
        for (std::string v; std::getline(l, v, ','); ++i) {
            const std::string& c = i < columns.size() ? columns[i] : "";
            if (c == "Latitude") p.lat = strtod(v.c_str(), nullptr);
            if (c == "Longitude") p.lon = strtod(v.c_str(), nullptr);
            if (c == "Altitude" && !v.empty()) p.has_alt = true, p.alt = strtod(v.c_str(), nullptr);
            if (c == "Date") p.date = v;
            if (c == "Time") p.time = v;
        }
        points.push_back(p);
    }
    return points;
}

// "2026/03/14 08:00:00.250", gpsbabel's way of writing a UTC time stamp
// (it leaves out a fraction of .000).
inline std::string babel_time(long long utc_ms) {
    long long days = utc_ms / 86400000, in_day = utc_ms % 86400000;
    // Days since 1970 to a civil date (the module's time stamps are after 1970).
    long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    long long y = yoe + era * 400 + (m <= 2);
    char text[64];
    snprintf(text, sizeof text, "%04lld/%02lld/%02lld %02lld:%02lld:%02lld", y, m, d,
             in_day / 3600000, in_day / 60000 % 60, in_day / 1000 % 60);
    std::string s = text;
    if (in_day % 1000) {
        snprintf(text, sizeof text, ".%03lld", in_day % 1000);
        s += text;
    }
    return s;
}

// A location the module delivered with a position, as a test read it.
struct TrackFix {
    double lat = 0, lon = 0;
    bool has_alt = false;
    double alt = 0;
    long long ms = 0;
};

// gpsbabel reads back from `gpx` the same points, times and elevations, in
// the same order, and xmllint finds the file well formed.
inline void expect_track_matches(const std::string& gpx, const std::vector<TrackFix>& fixes) {
    EXPECT_EQ(xml_problems(gpx), "");
    std::string error;
    std::vector<BabelPoint> points = gpsbabel_points(gpx, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(points.size(), fixes.size());
    for (size_t i = 0; i < fixes.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i + 1));
        EXPECT_NEAR(points[i].lat, fixes[i].lat, 1.5e-6);
        EXPECT_NEAR(points[i].lon, fixes[i].lon, 1.5e-6);
        EXPECT_EQ(points[i].date + " " + points[i].time, babel_time(fixes[i].ms));
        ASSERT_EQ(points[i].has_alt, fixes[i].has_alt);
        if (fixes[i].has_alt) {
            EXPECT_NEAR(points[i].alt, fixes[i].alt, 0.051);
        }
    }
}

// Each satellite of `prns` is drawn exactly once in `svg`, labelled with its
// PRN, and xmllint finds the file well formed.
inline void expect_each_satellite_once(const std::string& svg, const std::vector<int>& prns) {
    EXPECT_EQ(xml_problems(svg), "");
    EXPECT_EQ(xpath(svg, "count(//*[starts-with(@id, 'prn-')])"), std::to_string(prns.size()));
    for (int prn : prns) {
        SCOPED_TRACE(prn);
        std::string id = "'prn-" + std::to_string(prn) + "'";
        EXPECT_EQ(xpath(svg, "count(//*[@id=" + id + "])"), "1");
        EXPECT_EQ(xpath(svg, "string(//*[@id=" + id + "]/*[local-name()='text'])"),
                  std::to_string(prn));
    }
}

}  // namespace gps_output_test
