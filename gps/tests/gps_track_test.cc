// How the simulated modem cuts a track into the epochs it sends together.
#include <gtest/gtest.h>

#include "track.h"

using corvane::modem::split_track;

// Sentences without a time (GSV, GSA) join the current epoch. Comment and blank lines are dropped,
// and every line ends up with CR LF. The time 120000 opens epoch 0 and 120001 opens epoch 1.
TEST(gps_track, split_starts_an_epoch_at_each_new_time_of_day) {
    auto t = split_track(
        "# comment\n"
        "$GPGSV,1,1,01,04,40,083,46*40\n"
        "$GPRMC,120000,A,5230.5,N,01322.2,E,0,0,150611,,,A*00\n"
        "$GPGGA,120000,5230.5,N,01322.2,E,1,08,0.9,45.5,M,,M,,*47\r\n"
        "\n"
        "$GPGSA,A,3,04,,,,,,,,,,,,2.5,1.3,2.1*39\n"
        "$GPRMC,120001,A,5230.5,N,01322.2,E,0,0,150611,,,A*00\n");
    ASSERT_EQ(t.epochs.size(), 2u);
    EXPECT_EQ(t.epochs[0],
              "$GPGSV,1,1,01,04,40,083,46*40\r\n"
              "$GPRMC,120000,A,5230.5,N,01322.2,E,0,0,150611,,,A*00\r\n"
              "$GPGGA,120000,5230.5,N,01322.2,E,1,08,0.9,45.5,M,,M,,*47\r\n"
              "$GPGSA,A,3,04,,,,,,,,,,,,2.5,1.3,2.1*39\r\n");
    EXPECT_EQ(t.epochs[1], "$GPRMC,120001,A,5230.5,N,01322.2,E,0,0,150611,,,A*00\r\n");
}

// With no time anywhere, each line becomes its own epoch.
TEST(gps_track, split_without_any_time_sends_line_by_line) {
    auto t = split_track("$GPGSV,1,1,01,04,40,083,46*40\n$GPGSA,A,1,,,,,,,,,,,,,,,*1E\n");
    ASSERT_EQ(t.epochs.size(), 2u);
    EXPECT_EQ(t.epochs[1], "$GPGSA,A,1,,,,,,,,,,,,,,,*1E\r\n");
    // Empty input gives no epochs at all.
    EXPECT_TRUE(split_track("").epochs.empty());
}
