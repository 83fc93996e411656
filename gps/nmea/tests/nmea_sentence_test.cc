// The seven sentence types: preconditions, what each one stores and what it
// leaves alone. Each row feeds its lines into a fresh reader and checks the
// records afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nmea_test_support.h"

using nmea_test::feed;
using nmea_test::fresh_reader;

namespace {

// The reference RMC line: several rows feed it first to give the reader a date and a fix before
// the line under test.
const char kRmc[] = "$GPRMC,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611,,,A*00\n";
const char kGga[] = "$GPGGA,141531.00,5230.600,S,01322.350,W,1,08,0.9,545.4,M,46.9,M,,*47\n";
constexpr int64_t kRmcTime = 1308147330250;  // 2011-06-15 14:15:30.250 UTC
// 5230.500 is 52 degrees and 30.5 minutes, so the expected latitude is 52 + 30.5/60, about
// 52.508333.
constexpr double kRmcLat = 52.0 + 30.5 / 60;
constexpr double kRmcLon = 13.0 + 22.25 / 60;

// One table row: a label for SCOPED_TRACE, the text to feed (possibly several lines), and a check
// run on the reader afterwards.
struct Row {
    const char* name;
    std::string lines;
    std::function<void(const NmeaReaderState&)> check;
};

// Each row gets its own reset reader, so no date, fix or partial line carries over from one row to
// the next.
void run_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NmeaReaderState reader = fresh_reader();
        feed(&reader, row.lines);
        row.check(reader);
    }
}

// Compares against a newly reset reader, so any stored date, flag, position, satellite entry or
// leftover buffered byte makes the row fail.
void expect_untouched(const NmeaReaderState& r) {
    nmea_test::expect_same_state(fresh_reader(), r);
}

// An RMC with the worked example's fields and another time of day.
std::string rmc_at(const std::string& time_of_day) {
    // Sent without a checksum, with only the time of day varying.
    return "$GPRMC," + time_of_day + ",A,5230.500,N,01322.250,E,010.0,090.0,150611,,,A\n";
}

TEST(nmea_sentence, rmc) {
    run_rows({
        {"worked example", kRmc,
         [](const NmeaReaderState& r) {
             EXPECT_EQ(2011, r.date_year);
             EXPECT_EQ(6, r.date_month);
             EXPECT_EQ(15, r.date_day);
             EXPECT_EQ(kRmcTime, r.location.timestamp);
             EXPECT_DOUBLE_EQ(kRmcLat, r.location.latitude);
             EXPECT_DOUBLE_EQ(kRmcLon, r.location.longitude);
             // 10 knots at 1852/3600 m/s per knot is about 5.1444 m/s, rounded to float.
             EXPECT_EQ(5.14444447f, r.location.speed);  // 10 knots
             EXPECT_EQ(90.0f, r.location.bearing);
             EXPECT_EQ(
                 GPS_LOCATION_HAS_LAT_LONG | GPS_LOCATION_HAS_SPEED | GPS_LOCATION_HAS_BEARING,
                 r.location.flags);
         }},
        {"status V changes nothing",
         "$GPRMC,141530.25,V,5230.500,N,01322.250,E,010.0,090.0,150611,,,A*00\n", expect_untouched},
        {"bad date keeps date and time stamp, takes the rest",
         std::string(kRmc) + "$GPRMC,141531.00,A,5230.600,S,01322.350,W,020.0,180.0,1506AB,,,A\n",
         [](const NmeaReaderState& r) {
             // The second line's date 1506AB is rejected, so the year and the time stamp stay
             // those of the first line, while its S and W position, course and speed replace the
             // first fix.
             EXPECT_EQ(2011, r.date_year);
             EXPECT_EQ(kRmcTime, r.location.timestamp);
             EXPECT_DOUBLE_EQ(-(52.0 + 30.6 / 60), r.location.latitude);
             EXPECT_DOUBLE_EQ(-(13.0 + 22.35 / 60), r.location.longitude);
             EXPECT_EQ(180.0f, r.location.bearing);
             EXPECT_EQ(10.2888889f, r.location.speed);  // 20 knots
         }},
        {"date of five characters is no date",
         "$GPRMC,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,15061,,,A\n",
         [](const NmeaReaderState& r) {
             // With no valid date stored, no time stamp is built even though the time of day is
             // well formed, yet the position is still taken.
             EXPECT_EQ(-1, r.date_year);
             EXPECT_EQ(0, r.location.timestamp);
             EXPECT_TRUE(r.location.flags & GPS_LOCATION_HAS_LAT_LONG);
         }},
        {"empty speed and course set no bit",
         "$GPRMC,141530.25,A,5230.500,N,01322.250,E,,,150611,,,A\n",
         [](const NmeaReaderState& r) { EXPECT_EQ(GPS_LOCATION_HAS_LAT_LONG, r.location.flags); }},
        {"short latitude leaves the position alone",
         "$GPRMC,141530.25,A,5230.,N,01322.250,E,010.0,090.0,150611,,,A\n",
         [](const NmeaReaderState& r) {
             // "5230." is too short to be read as a latitude, so the position is skipped and its
             // flag stays clear, while speed and course are stored.
             EXPECT_EQ(GPS_LOCATION_HAS_SPEED | GPS_LOCATION_HAS_BEARING, r.location.flags);
             EXPECT_EQ(0.0, r.location.longitude);
         }},
        {"short longitude keeps the latitude out too",
         "$GPRMC,141530.25,A,5230.500,N,1322.,E,010.0,090.0,150611,,,A\n",
         [](const NmeaReaderState& r) {
             // Latitude and longitude must both parse before either is stored, so a good latitude
             // is dropped along with the short longitude.
             EXPECT_EQ(0.0, r.location.latitude);
             EXPECT_FALSE(r.location.flags & GPS_LOCATION_HAS_LAT_LONG);
         }},
        {"overflowing latitude is no position",
         "$GPRMC,141530.25,A,1e9999,N,01322.250,E,010.0,090.0,150611,,,A\n",
         [](const NmeaReaderState& r) {
             // 1e9999 overflows a double; the position is refused, but the fields after it are
             // still read.
             EXPECT_FALSE(r.location.flags & GPS_LOCATION_HAS_LAT_LONG);
             EXPECT_EQ(0.0, r.location.latitude);
             EXPECT_TRUE(r.location.flags & GPS_LOCATION_HAS_SPEED);
         }},
        {"hemisphere other than S or W stays positive",
         "$GPRMC,141530.25,A,5230.500,s,01322.250,,010.0,090.0,150611,,,A\n",
         [](const NmeaReaderState& r) {
             // Only an uppercase S or W negates, so lowercase s and an empty hemisphere both leave
             // positive values.
             EXPECT_DOUBLE_EQ(kRmcLat, r.location.latitude);
             EXPECT_DOUBLE_EQ(kRmcLon, r.location.longitude);
         }},
    });
}

TEST(nmea_sentence, sentence_forms) {
    // Shared by every row that must be read as the reference RMC.
    auto has_worked_fix = [](const NmeaReaderState& r) {
        EXPECT_EQ(kRmcTime, r.location.timestamp);
        EXPECT_DOUBLE_EQ(kRmcLat, r.location.latitude);
    };
    // GPRMCX is still taken as RMC, and GNRMC shows the talker letters are not checked, while
    // GPRMB is a different type and leaves the reader untouched.
    run_rows({
        {"without $", "GPRMC,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611,,,A*00\n",
         has_worked_fix},
        {"CR LF", "$GPRMC,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611,,,A*00\r\n",
         has_worked_fix},
        {"no checksum", "$GPRMC,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611,,,A\n",
         has_worked_fix},
        {"other talker", "$GNRMC,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611,,,A\n",
         has_worked_fix},
        {"longer address", "$GPRMCX,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611\n",
         has_worked_fix},
        {"unknown type", "$GPRMB,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611\n",
         expect_untouched},
    });
}

TEST(nmea_sentence, gga_and_gll) {
    // GGA and GLL carry only a time of day, so they change nothing until an RMC or ZDA has stored
    // a date.
    run_rows({
        {"GGA before any date changes nothing", kGga, expect_untouched},
        {"GGA after a date", std::string(kRmc) + kGga,
         [](const NmeaReaderState& r) {
             EXPECT_DOUBLE_EQ(-(52.0 + 30.6 / 60), r.location.latitude);
             EXPECT_DOUBLE_EQ(-(13.0 + 22.35 / 60), r.location.longitude);
             // Altitude comes from the GGA field before the M unit; the GGA time 141531.00 is
             // ignored, as the next check shows.
             EXPECT_EQ(545.4, r.location.altitude);
             EXPECT_TRUE(r.location.flags & GPS_LOCATION_HAS_ALTITUDE);
             // The GGA time of day is not used.
             EXPECT_EQ(kRmcTime, r.location.timestamp);
         }},
        {"GGA fix quality 0",
         std::string(kRmc) + "$GPGGA,141531.00,5230.600,S,01322.350,W,0,08,0.9,545.4,M,,,,\n",
         [](const NmeaReaderState& r) {
             // Fix quality 0 rejects the whole sentence: the RMC position stays and no altitude is
             // set.
             EXPECT_DOUBLE_EQ(kRmcLat, r.location.latitude);
             EXPECT_FALSE(r.location.flags & GPS_LOCATION_HAS_ALTITUDE);
         }},
        {"GGA empty fix quality",
         std::string(kRmc) + "$GPGGA,141531.00,5230.600,S,01322.350,W,,08,0.9,545.4,M,,,,\n",
         [](const NmeaReaderState& r) {
             EXPECT_FALSE(r.location.flags & GPS_LOCATION_HAS_ALTITUDE);
         }},
        {"GGA fix quality above 127 as a signed character",
         std::string(kRmc) + "$GPGGA,141531.00,5230.600,S,01322.350,W,\xb1,08,0.9,545.4,M,,,,\n",
         [](const NmeaReaderState& r) {
             // The byte 0xB1 is negative as a signed char; it must be rejected like any non-digit,
             // not read as a quality above zero.
             EXPECT_FALSE(r.location.flags & GPS_LOCATION_HAS_ALTITUDE);
         }},
        {"GGA altitude kept although the position is too short",
         std::string(kRmc) + "$GPGGA,141531.00,52,S,01322.350,W,2,08,0.9,-12.5,M,,,,\n",
         [](const NmeaReaderState& r) {
             // A two-character latitude is too short, so the RMC position stays, but the altitude
             // is still stored.
             EXPECT_DOUBLE_EQ(kRmcLat, r.location.latitude);
             EXPECT_EQ(-12.5, r.location.altitude);
         }},
        {"GLL before any date changes nothing", "$GPGLL,4916.45,N,12311.12,W,225444,A,*1D\n",
         expect_untouched},
        {"GLL after a date", std::string(kRmc) + "$GPGLL,4916.450,N,12311.120,W,225444,A,*1D\n",
         [](const NmeaReaderState& r) {
             EXPECT_DOUBLE_EQ(49.0 + 16.45 / 60, r.location.latitude);
             EXPECT_DOUBLE_EQ(-(123.0 + 11.12 / 60), r.location.longitude);
         }},
        {"GLL status V", std::string(kRmc) + "$GPGLL,4916.450,N,12311.120,W,225444,V,*1D\n",
         [](const NmeaReaderState& r) { EXPECT_DOUBLE_EQ(kRmcLat, r.location.latitude); }},
    });
}

TEST(nmea_sentence, gsa) {
    // The expected masks place PRN p at bit 31 - (p-1) mod 32: PRN 4 is bit 28, PRN 32 is bit 0
    // (0x10000001), PRN 2 is bit 30, and PRNs 1 and 33 both land on bit 31.
    run_rows({
        {"PDOP 2.5 and PRNs 4 and 32", "$GPGSA,A,3,04,32,,,,,,,,,,,2.5,1.3,2.1*39\n",
         [](const NmeaReaderState& r) {
             // PDOP, the field after the twelve PRN slots, becomes the accuracy.
             EXPECT_EQ(2.5f, r.location.accuracy);
             EXPECT_EQ(GPS_LOCATION_HAS_ACCURACY, r.location.flags);
             EXPECT_EQ(0x10000001u, r.satellites.used_in_fix_mask);
             EXPECT_EQ(1, r.satellites_changed);
         }},
        {"PDOP 99.99 is stored without the bit", "$GPGSA,A,2,,,,,,,,,,,,,99.99,99.99,99.99\n",
         [](const NmeaReaderState& r) {
             // 99.99 is stored as the accuracy but does not set the accuracy flag.
             EXPECT_EQ(99.99f, r.location.accuracy);
             EXPECT_EQ(0, r.location.flags);
             EXPECT_EQ(0, r.satellites_changed);
         }},
        {"PDOP 99.99 keeps an earlier bit",
         "$GPGSA,A,3,,,,,,,,,,,,,2.5,1,1\n$GPGSA,A,3,,,,,,,,,,,,,99.99,1,1\n",
         [](const NmeaReaderState& r) {
             // A 99.99 PDOP does not clear a flag set by an earlier GSA.
             EXPECT_EQ(99.99f, r.location.accuracy);
             EXPECT_EQ(GPS_LOCATION_HAS_ACCURACY, r.location.flags);
         }},
        {"fix type 1 changes nothing", "$GPGSA,A,1,04,32,,,,,,,,,,,2.5,1.3,2.1\n",
         expect_untouched},
        {"missing fix type changes nothing", "$GPGSA,A\n", expect_untouched},
        {"PRN 1, 33 and 64 wrap; 0, signed and mixed PRNs do not count",
         "$GPGSA,A,3,01,33,64,00,+5,7a,,,,,,,1.0,1,1\n",
         [](const NmeaReaderState& r) { EXPECT_EQ(0x80000001u, r.satellites.used_in_fix_mask); }},
        {"PRN too large for an int does not count", "$GPGSA,A,3,4294967300,,,,,,,,,,,,1.0,1,1\n",
         [](const NmeaReaderState& r) { EXPECT_EQ(0u, r.satellites.used_in_fix_mask); }},
        {"a new GSA rebuilds the mask",
         "$GPGSA,A,3,04,32,,,,,,,,,,,2.5,1.3,2.1\n$GPGSA,A,3,02,,,,,,,,,,,,2.5,1.3,2.1\n",
         [](const NmeaReaderState& r) { EXPECT_EQ(0x40000000u, r.satellites.used_in_fix_mask); }},
        {"no PDOP field", "$GPGSA,A,3,04,32,,,,,,,,,,\n",
         [](const NmeaReaderState& r) {
             EXPECT_EQ(0, r.location.flags);
             EXPECT_EQ(0x10000001u, r.satellites.used_in_fix_mask);
         }},
    });
}

// A three-message cycle announcing 11 satellites in view, carrying groups of four, four and three.
const char kGsv1[] = "$GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74\n";
const char kGsv2[] = "$GPGSV,3,2,11,14,25,170,00,16,57,208,39,18,67,296,40,19,40,246,00*74\n";
const char kGsv3[] = "$GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00,,,,*4D\n";

TEST(nmea_sentence, gsv) {
    // Entries build up across the messages of a cycle, and satellites_changed is set only once the
    // last message has arrived.
    run_rows({
        {"first message of three", kGsv1,
         [](const NmeaReaderState& r) {
             EXPECT_EQ(4, r.satellites.num_svs);
             EXPECT_EQ(0, r.satellites_changed);
         }},
        {"two messages", std::string(kGsv1) + kGsv2,
         [](const NmeaReaderState& r) {
             EXPECT_EQ(8, r.satellites.num_svs);
             EXPECT_EQ(0, r.satellites_changed);
         }},
        {"whole cycle of 11", std::string(kGsv1) + kGsv2 + kGsv3,
         [](const NmeaReaderState& r) {
             EXPECT_EQ(11, r.satellites.num_svs);
             EXPECT_EQ(1, r.satellites_changed);
             // Each group is PRN, elevation, azimuth and SNR, in that order.
             const GpsSvInfo& first = r.satellites.sv_list[0];
             EXPECT_EQ(3, first.prn);
             EXPECT_EQ(3.0f, first.elevation);
             EXPECT_EQ(111.0f, first.azimuth);
             EXPECT_EQ(0.0f, first.snr);
             const GpsSvInfo& last = r.satellites.sv_list[10];
             EXPECT_EQ(27, last.prn);
             EXPECT_EQ(244.0f, last.azimuth);
             // Entries past the announced count keep the zeros of the reset reader.
             EXPECT_EQ(0, r.satellites.sv_list[11].prn);
             EXPECT_EQ(sizeof(GpsSvInfo), r.satellites.sv_list[10].size);
         }},
        {"message 1 starts over", std::string(kGsv1) + kGsv2 + kGsv3 + kGsv1,
         [](const NmeaReaderState& r) {
             // A new message 1 restarts the list at its own four entries and clears the changed
             // flag.
             EXPECT_EQ(4, r.satellites.num_svs);
             EXPECT_EQ(0, r.satellites_changed);
         }},
        {"lost message 1 appends only up to the number in view",
         std::string(kGsv1) + kGsv2 + kGsv3 + kGsv2 + kGsv3,
         [](const NmeaReaderState& r) {
             // Without a new message 1, messages 2 and 3 would append past the 11 already held,
             // but the count stops at the number in view.
             EXPECT_EQ(11, r.satellites.num_svs);
             EXPECT_EQ(1, r.satellites_changed);
             EXPECT_EQ(27, r.satellites.sv_list[10].prn);
         }},
        {"empty group values read -1", "$GPGSV,1,1,02,07,,,,,,,\n",
         [](const NmeaReaderState& r) {
             // Two in view but only one PRN: empty values read -1, and a group made only of empty
             // fields still counts as an entry with PRN -1.
             EXPECT_EQ(2, r.satellites.num_svs);
             EXPECT_EQ(7, r.satellites.sv_list[0].prn);
             EXPECT_EQ(-1.0f, r.satellites.sv_list[0].snr);
             EXPECT_EQ(-1, r.satellites.sv_list[1].prn);
             EXPECT_EQ(-1.0f, r.satellites.sv_list[1].azimuth);
             EXPECT_EQ(1, r.satellites_changed);
         }},
        {"zero in view is ignored", "$GPGSV,1,1,00\n", expect_untouched},
        {"in view not a number is ignored", "$GPGSV,1,1,1a,07,10,20,30\n", expect_untouched},
        {"in view too large for an int is ignored", "$GPGSV,1,1,99999999999,07,10,20,30\n",
         expect_untouched},
    });
}

// A GSV cycle announcing `in_view` satellites, PRN i+1 at entry i.
std::string gsv_cycle(int in_view) {
    // Rounds up to four satellites per message: 33 in view gives 9 messages, the last carrying a
    // single group.
    int messages = (in_view + 3) / 4;
    std::string text;
    for (int m = 1; m <= messages; ++m) {
        text += "$GPGSV," + std::to_string(messages) + "," + std::to_string(m) + "," +
                std::to_string(in_view);
        // Message m carries entries (m-1)*4 up to m*4-1, stopping at in_view.
        for (int i = (m - 1) * 4; i < m * 4 && i < in_view; ++i)
            text += "," + std::to_string(i + 1) + ",45,180,40";
        text += "\n";
    }
    return text;
}

TEST(nmea_sentence, gsv_more_satellites_than_the_list_holds) {
    const int counts[] = {32, 33, 40, 99};
    for (int in_view : counts) {
        SCOPED_TRACE(std::to_string(in_view) + " in view");
        NmeaReaderState reader = fresh_reader();
        // The masks follow the list in the record: a write past the list's end
        // would show up there.
        feed(&reader, gsv_cycle(in_view));
        // With 32 in view the list ends exactly full, so 33, 40 and 99 each announce more entries
        // than it can hold; the extras are dropped.
        EXPECT_EQ(GPS_MAX_SVS, reader.satellites.num_svs);
        EXPECT_EQ(32, reader.satellites.sv_list[31].prn);
        EXPECT_EQ(0u, reader.satellites.ephemeris_mask);
        EXPECT_EQ(0u, reader.satellites.almanac_mask);
        EXPECT_EQ(0u, reader.satellites.used_in_fix_mask);
        // The cycle still completes and reports a change even though entries were dropped.
        EXPECT_EQ(1, reader.satellites_changed);
        // A cycle with the first message lost appends nothing to a full list.
        feed(&reader, gsv_cycle(in_view).substr(gsv_cycle(in_view).find('\n') + 1));
        EXPECT_EQ(GPS_MAX_SVS, reader.satellites.num_svs);
    }
}

TEST(nmea_sentence, vtg) {
    run_rows({
        {"mode A", "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A*25\n",
         [](const NmeaReaderState& r) {
             EXPECT_EQ(54.7f, r.location.bearing);
             EXPECT_EQ(2.82944441f, r.location.speed);  // 5.5 knots
             EXPECT_EQ(GPS_LOCATION_HAS_SPEED | GPS_LOCATION_HAS_BEARING, r.location.flags);
         }},
        {"mode N", "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,N*25\n", expect_untouched},
        {"no mode field (before NMEA 2.3)", "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*25\n",
         expect_untouched},
        {"empty course", "$GPVTG,,T,,M,005.5,N,010.2,K,D\n",
         [](const NmeaReaderState& r) { EXPECT_EQ(GPS_LOCATION_HAS_SPEED, r.location.flags); }},
    });
}

TEST(nmea_sentence, zda) {
    run_rows({
        {"full date", "$GPZDA,201530.00,04,07,2002,00,00*60\n",
         [](const NmeaReaderState& r) {
             EXPECT_EQ(2002, r.date_year);
             EXPECT_EQ(7, r.date_month);
             EXPECT_EQ(4, r.date_day);
             EXPECT_EQ(1025813730000, r.location.timestamp);
             EXPECT_EQ(0, r.location.flags);
         }},
        {"month 00 is December of the year before", "$GPZDA,141530,15,00,2011,00,00\n",
         [](const NmeaReaderState& r) { EXPECT_EQ(1292422530000, r.location.timestamp); }},
        {"after 2038 on every ABI", "$GPZDA,235959,29,02,2040,00,00\n",
         [](const NmeaReaderState& r) { EXPECT_EQ(2214172799000, r.location.timestamp); }},
        {"non-digit year turns the date off", std::string(kRmc) + "$GPZDA,141530,15,06,20x1\n",
         [](const NmeaReaderState& r) {
             EXPECT_EQ(-1, r.date_year);
             EXPECT_EQ(kRmcTime, r.location.timestamp);
         }},
        {"short date fields keep the stored date", std::string(kRmc) + "$GPZDA,141531,15,6,2011\n",
         [](const NmeaReaderState& r) {
             EXPECT_EQ(6, r.date_month);
             EXPECT_EQ(kRmcTime + 750, r.location.timestamp);
         }},
        {"missing year", std::string(kRmc) + "$GPZDA,141531,15,06\n",
         [](const NmeaReaderState& r) { EXPECT_EQ(kRmcTime, r.location.timestamp); }},
    });
}

TEST(nmea_sentence, time_of_day_forms) {
    struct Case {
        const char* time;
        int64_t expected;
    };
    const int64_t midnight = 1308096000000;  // 2011-06-15 00:00:00 UTC
    // 14:15:30 is 51330 seconds after midnight, or 51,330,000 ms.
    const int64_t t = midnight + (14 * 3600 + 15 * 60 + 30) * 1000;
    // Only the first three fraction digits count, so .123456 gives 123 ms. The malformed rows
    // record the present results, negative offsets included, so any change in the conversion is
    // caught.
    const Case cases[] = {
        {"141530", t},          {"141530.5", t + 500},
        {"141530.25", t + 250}, {"141530.123456", t + 123},
        {"141530.", t},         {"141530x999", t + 999},
        {"141530.x", t - 100},  {"141530.2x", t - 10},
        {"141530.12x", t - 1},  {"1x1530", midnight + (-1 * 3600 + 15 * 60 + 30) * 1000},
        {"000000", midnight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        NmeaReaderState reader = fresh_reader();
        feed(&reader, rmc_at(c.time));
        EXPECT_EQ(c.expected, reader.location.timestamp);
    }
    // Too short a time of day leaves the time stamp as it was.
    NmeaReaderState reader = fresh_reader();
    // "14153" is one character short, so the second RMC keeps the first RMC's time stamp.
    feed(&reader, std::string(kRmc) + rmc_at("14153"));
    EXPECT_EQ(kRmcTime, reader.location.timestamp);
}

TEST(nmea_sentence, more_than_32_fields) {
    // Fields from the 33rd on are dropped; the sentence is still handled.
    std::string line = "$GPGSA,A,3,04,,,,,,,,,,,,2.5,1.3,2.1";
    // PDOP is field 15; the 30 extra fields make 48 in all, and only the first 32 are kept.
    for (int i = 0; i < 30; ++i) line += ",9";
    NmeaReaderState reader = fresh_reader();
    feed(&reader, line + "\n");
    // PRN 04 sets bit 28, and the PDOP before the cut is still read.
    EXPECT_EQ(0x10000000u, reader.satellites.used_in_fix_mask);
    EXPECT_EQ(2.5f, reader.location.accuracy);
}

// GSV and GSA convert their satellite fields four at a time where each is
// empty or one to four digits, and one at a time otherwise. Each form, in
// each place of a group, must give what the portable path gives.
TEST(nmea_sentence, satellite_fields_take_the_same_values_on_both_paths) {
    // Covers empty fields, one to five digits, leading zeros, signs, spaces, a dot, '/' and ':' on
    // either side of the digits in ASCII, and a byte above 127.
    const std::string forms[] = {"",      "0",  "7",   "12", "345", "6789", "12345",
                                 "00000", "05", "1.5", "-3", "+4",  " 5",   "5 ",
                                 "0x",    ":",  "/",   "9/", "\xb0"};
    std::vector<std::string> lines;
    for (const std::string& form : forms) {
        for (int place = 0; place < 4; ++place) {
            // A valid group of PRN, elevation, azimuth and SNR, with one place swapped for the
            // form under test.
            std::string group[4] = {"17", "72", "207", "32"};
            group[place] = form;
            std::string gsv = "$GPGSV,1,1,08";
            std::string gsa = "$GPGSA,A,3";
            // Three groups make twelve fields, which fill GSA's twelve PRN slots.
            for (int g = 0; g < 3; ++g) {
                for (const std::string& field : group) {
                    gsv += "," + field;
                    gsa += "," + field;
                }
            }
            lines.push_back(gsv + "*7B\r\n");
            lines.push_back(gsa + ",1.8,1.1,1.5*33\r\n");
        }
    }
    // Lines that end within a group: the missing fields read as empty.
    lines.push_back("$GPGSV,3,3,12,11,12,132,04,08,38\r\n");
    lines.push_back("$GPGSA,A,3,17,28,06\r\n");
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        NmeaReaderState simd = fresh_reader();
        NmeaReaderState portable = fresh_reader();
        // The same bytes go through both feed paths into separate readers, and the portable reader
        // is the expected one.
        nmea_reader_feed(&simd, line.data(), line.size());
        nmea_reader_feed_portable(&portable, line.data(), line.size());
        nmea_test::expect_same_state(portable, simd);
        // Stops at the first differing line so that one fault does not repeat for every line.
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
