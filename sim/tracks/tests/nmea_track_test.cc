// The built-in track: the checked-in file is what the generator writes, every
// sentence is well formed, and the reader sees a car driving a plausible route.
#include "nmea_track.h"

#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nmea_reader.h"

namespace {

// The file is read in binary mode, so its CR LF endings reach the byte-for-byte comparison
// unchanged.
std::string builtin_track() {
    std::ifstream in(CORVANE_BUILTIN_TRACK, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Splits after each LF and keeps the CR LF on every line; text left after the last LF is reported
// as a failure instead of becoming a line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf + 1 - start));
    EXPECT_EQ(start, text.size()) << "text after the last line feed";
    return lines;
}

TEST(nmea_track, file_is_the_generator_output) {
    // On a mismatch: cmake --build <build dir> --target nmea_track_regenerate
    EXPECT_TRUE(builtin_track() == nmea_track_generate(kBuiltinTrackSeconds));
}

TEST(nmea_track, sentences_are_well_formed) {
    std::vector<std::string> lines = lines_of(builtin_track());
    // Each second holds eight sentences: GGA, GSA, three GSV (twelve satellites, four per
    // message), RMC, VTG and ZDA. So 90 seconds give 720 lines.
    ASSERT_EQ(8u * kBuiltinTrackSeconds, lines.size());
    const char* order[] = {"GGA", "GSA", "GSV", "GSV", "GSV", "RMC", "VTG", "ZDA"};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + line);
        ASSERT_GE(line.size(), 11u);
        // NMEA caps a sentence at 82 characters, counting the '$' and the CR LF.
        EXPECT_LE(line.size(), 82u);
        EXPECT_EQ('$', line[0]);
        EXPECT_EQ("\r\n", line.substr(line.size() - 2));
        EXPECT_EQ("GP" + std::string(order[i % 8]), line.substr(1, 5));
        // The checksum field is '*', two hex digits and CR LF, which puts the star five characters
        // from the end.
        size_t star = line.size() - 5;
        ASSERT_EQ('*', line[star]);
        unsigned sum = 0;
        // This is the XOR of every byte between '$' and '*', the same sum append_sentence writes.
        for (size_t k = 1; k < star; ++k) sum ^= static_cast<unsigned char>(line[k]);
        EXPECT_EQ(sum, std::stoul(line.substr(star + 1, 2), nullptr, 16));
    }
}

TEST(nmea_track, reader_sees_a_plausible_drive) {
    std::vector<std::string> lines = lines_of(builtin_track());
    NmeaReaderState reader;
    nmea_reader_reset(&reader);
    const uint16_t all = GPS_LOCATION_HAS_LAT_LONG | GPS_LOCATION_HAS_ALTITUDE |
                         GPS_LOCATION_HAS_SPEED | GPS_LOCATION_HAS_BEARING |
                         GPS_LOCATION_HAS_ACCURACY;
    GpsLocation previous{};
    double max_speed = 0, distance = 0;
    // Each second's eight lines are fed together, and then the location the reader assembled from
    // them is checked.
    for (int second = 0; second < kBuiltinTrackSeconds; ++second) {
        SCOPED_TRACE("second " + std::to_string(second));
        for (int k = 0; k < 8; ++k) {
            const std::string& line = lines[static_cast<size_t>(second * 8 + k)];
            nmea_reader_feed(&reader, line.data(), line.size());
        }
        GpsLocation now = reader.location;
        // The first GGA comes before any date, so the first second has no altitude.
        EXPECT_EQ(second == 0 ? all & ~GPS_LOCATION_HAS_ALTITUDE : all, now.flags);
        EXPECT_EQ(1, reader.satellites_changed);
        EXPECT_EQ(12, reader.satellites.num_svs);
        EXPECT_NE(0u, reader.satellites.used_in_fix_mask);
        EXPECT_GT(now.accuracy, 0.5f);
        EXPECT_LT(now.accuracy, 5.0f);
        // The route never strays more than 0.02 degrees from its start at 47.3620 N, 8.5410 E.
        EXPECT_NEAR(47.36, now.latitude, 0.02);
        EXPECT_NEAR(8.54, now.longitude, 0.02);
        EXPECT_GE(now.speed, 0.0f);
        EXPECT_LE(now.speed, 17.0f);
        if (second > 0) {
            EXPECT_EQ(previous.timestamp + 1000, now.timestamp);
            // The distance covered in a second lies between the speeds at its ends.
            double north = (now.latitude - previous.latitude) * 111195;
            // This is a flat-earth step using the generator's 111195 m per degree, scaled by the
            // cosine of the start latitude for longitude. The speed is in m/s, so it is directly
            // comparable to the metres moved in one second.
            double east = (now.longitude - previous.longitude) * 111195 * cos(47.362 * M_PI / 180);
            double step = sqrt(north * north + east * east);
            distance += step;
            EXPECT_LE(step, fmax(previous.speed, now.speed) + 0.3);
            EXPECT_GE(step, fmin(previous.speed, now.speed) - 0.3);
        } else {
            EXPECT_EQ(1773475200000, now.timestamp);  // 2026-03-14 08:00:00 UTC
        }
        max_speed = fmax(max_speed, now.speed);
        previous = now;
        // Clearing the flags and the change mark means the next second's checks see only what that
        // second's sentences set.
        reader.location.flags = 0;
        reader.satellites_changed = 0;
    }
    // The reported speed peaks at 16.7 m/s at the end of the speed-up leg. The legs' average
    // speeds add up to roughly 900 m over the route.
    EXPECT_GT(max_speed, 15.0);
    EXPECT_GT(distance, 700.0);
    EXPECT_EQ(0.0f, previous.speed);  // it ends standing
}

}  // namespace
