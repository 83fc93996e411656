/*
 * Test helpers shared by the NMEA test files. fresh_reader and feed build a reset reader and push
 * text through nmea_reader_feed, the path the sentence tests compare against
 * nmea_reader_feed_portable. capture and capture_names load recorded receiver output from the
 * NMEA_TEST_DATA directory. expect_same_state compares two readers field by field, and
 * days_since_epoch counts days independently of the reader so tests can derive expected time
 * stamps.
 */
#include "nmea_test_support.h"

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace nmea_test {

// Tests compare against this same reset state to show that a line changed nothing.
NmeaReaderState fresh_reader() {
    NmeaReaderState reader;
    nmea_reader_reset(&reader);
    return reader;
}

void feed(NmeaReaderState* reader, const std::string& text) {
    nmea_reader_feed(reader, text.data(), text.size());
}

// Binary mode keeps the carriage returns of the recordings. A missing file records a test failure
// and yields an empty string.
std::string capture(const std::string& name) {
    std::ifstream in(std::string(NMEA_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> capture_names() {
    return {"quectel-eg25-g.nmea", "garmin48.nmea", "ublox-zed-f9p-nmea.nmea", "quectel-L70.nmea",
            "haicom-305N.nmea"};
}

// e is the expected reader and a the actual one. Buffer bytes are compared only up to
// e.sentence_len, and only used_in_fix_mask of the satellite masks is checked.
void expect_same_state(const NmeaReaderState& e, const NmeaReaderState& a) {
    EXPECT_EQ(e.sentence_len, a.sentence_len);
    EXPECT_EQ(e.discarding, a.discarding);
    EXPECT_EQ(0, memcmp(e.sentence, a.sentence, static_cast<size_t>(e.sentence_len)));
    // The commas noted so far; slot 0 is set only when a line is split.
    EXPECT_EQ(e.comma_count, a.comma_count);
    EXPECT_EQ(0, memcmp(e.field_start + 1, a.field_start + 1, static_cast<size_t>(e.comma_count)));
    EXPECT_EQ(e.date_year, a.date_year);
    EXPECT_EQ(e.date_month, a.date_month);
    EXPECT_EQ(e.date_day, a.date_day);
    const GpsLocation& el = e.location;
    const GpsLocation& al = a.location;
    EXPECT_EQ(el.flags, al.flags);
    EXPECT_EQ(el.latitude, al.latitude);
    EXPECT_EQ(el.longitude, al.longitude);
    EXPECT_EQ(el.altitude, al.altitude);
    EXPECT_EQ(el.speed, al.speed);
    EXPECT_EQ(el.bearing, al.bearing);
    EXPECT_EQ(el.accuracy, al.accuracy);
    EXPECT_EQ(el.timestamp, al.timestamp);
    EXPECT_EQ(e.satellites_changed, a.satellites_changed);
    EXPECT_EQ(e.satellites.num_svs, a.satellites.num_svs);
    EXPECT_EQ(e.satellites.used_in_fix_mask, a.satellites.used_in_fix_mask);
    for (int i = 0; i < GPS_MAX_SVS; ++i) {
        SCOPED_TRACE("sv_list[" + std::to_string(i) + "]");
        const GpsSvInfo& es = e.satellites.sv_list[i];
        const GpsSvInfo& as = a.satellites.sv_list[i];
        EXPECT_EQ(es.prn, as.prn);
        EXPECT_EQ(es.snr, as.snr);
        EXPECT_EQ(es.elevation, as.elevation);
        EXPECT_EQ(es.azimuth, as.azimuth);
    }
}

}  // namespace nmea_test

namespace nmea_test {
// Unlike capture, takes a full path and records no failure when the file cannot be opened.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
}  // namespace nmea_test

namespace nmea_test {
// Example: 2011-06-15 adds 41 years with 10 leap days (14975), then January to May (151), then 14
// days, giving 15140, which matches 1308096000000 ms.
int64_t days_since_epoch(int year, int month, int day) {
    // Counted the long way, year by year and month by month, so that it
    // shares nothing with the reader's closed formula.
    static const int in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    int64_t days = 0;
    for (int y = 1970; y < year; ++y) days += leap(y) ? 366 : 365;
    // Years before 1970 are subtracted, so earlier dates give negative counts.
    for (int y = year; y < 1970; ++y) days -= leap(y) ? 366 : 365;
    // February gains a day only in a leap year.
    for (int m = 1; m < month; ++m) days += in_month[m - 1] + (m == 2 && leap(year));
    // Day 1 is the month's first day, at offset zero.
    return days + day - 1;
}
}  // namespace nmea_test
