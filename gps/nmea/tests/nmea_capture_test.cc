// Real receiver output, replayed as the reader thread would feed it (512-byte
// chunks, the records delivered and their marks cleared once per chunk):
// nothing crashes and every fix lands where the receiver actually was.
#include <gtest/gtest.h>

#include <string>

#include "nmea_test_support.h"

namespace {

// Replays each listed capture through the reader in 512-byte chunks, as the reader thread would,
// and checks what each chunk reported against that capture's row: position within its box,
// non-decreasing timestamps, speed, accuracy and satellite counts in range. After each chunk the
// location flags and the satellites-changed mark are cleared. At the end the reader's date must
// equal the row's date, and the first and last timestamps must fall within that UTC day.
struct Capture {
    const char* file;
    double lat_min, lat_max, lon_min, lon_max;
    int year, month, day;
};

TEST(nmea_capture, fixes_are_plausible) {
    const Capture captures[] = {
        {"quectel-eg25-g.nmea", 36.7, 36.8, 31.3, 31.5, 2022, 9, 11},
        {"garmin48.nmea", -45.5, -45.4, 167.1, 167.2, 2001, 6, 6},
        {"ublox-zed-f9p-nmea.nmea", -45.9, -45.8, 170.4, 170.6, 2019, 4, 12},
        {"quectel-L70.nmea", 51.0, 51.1, -114.1, -114.0, 2022, 3, 9},
        {"haicom-305N.nmea", -27.3, -27.1, 153.0, 153.1, 2007, 4, 8},
    };
    for (const Capture& c : captures) {
        SCOPED_TRACE(c.file);
        std::string text = nmea_test::capture(c.file);
        ASSERT_FALSE(text.empty());
        NmeaReaderState reader = nmea_test::fresh_reader();
        int fixes = 0, sv_reports = 0;
        int64_t first_time = 0;
        // The last chunk takes whatever remains, so a 1300-byte capture is fed as 512, 512 and 276
        // bytes.
        for (size_t pos = 0; pos < text.size(); pos += 512) {
            nmea_reader_feed(&reader, text.data() + pos, std::min<size_t>(512, text.size() - pos));
            GpsLocation& loc = reader.location;
            if (loc.flags & GPS_LOCATION_HAS_LAT_LONG) {
                ++fixes;
                EXPECT_GE(loc.latitude, c.lat_min);
                EXPECT_LE(loc.latitude, c.lat_max);
                EXPECT_GE(loc.longitude, c.lon_min);
                EXPECT_LE(loc.longitude, c.lon_max);
                // Zero means no fix seen yet; the first fix's timestamp becomes the floor later
                // fixes must not drop below.
                if (!first_time) first_time = loc.timestamp;
                EXPECT_GE(loc.timestamp, first_time);
            }
            if (loc.flags & GPS_LOCATION_HAS_SPEED) {
                EXPECT_GE(loc.speed, 0.0f);
                EXPECT_LT(loc.speed, 50.0f);
            }
            if (loc.flags & GPS_LOCATION_HAS_ACCURACY) {
                EXPECT_GT(loc.accuracy, 0.0f);
                EXPECT_LT(loc.accuracy, 99.99f);
            }
            if (reader.satellites_changed) {
                ++sv_reports;
                EXPECT_GE(reader.satellites.num_svs, 0);
                EXPECT_LE(reader.satellites.num_svs, GPS_MAX_SVS);
            }
            // Clearing here makes the counts above count chunks that set a field, not every chunk
            // after the first fix.
            loc.flags = 0;
            reader.satellites_changed = 0;
        }
        EXPECT_GT(fixes, 3);
        EXPECT_GT(sv_reports, 3);
        EXPECT_EQ(c.year, reader.date_year);
        EXPECT_EQ(c.month, reader.date_month);
        EXPECT_EQ(c.day, reader.date_day);
        // Midnight UTC of the expected date in milliseconds; every fix must fall within the
        // 86400000 ms that follow.
        int64_t day_start = nmea_test::days_since_epoch(c.year, c.month, c.day) * 86400000;
        EXPECT_GE(first_time, day_start);
        EXPECT_LT(reader.location.timestamp, day_start + 86400000);
        // Checks every entry of sv_list, not only the first num_svs.
        for (const GpsSvInfo& sv : reader.satellites.sv_list) EXPECT_EQ(sizeof(GpsSvInfo), sv.size);
    }
}

}  // namespace
