// Small helpers shared by the NMEA reader tests.
#pragma once

#include <string>
#include <vector>

#include "nmea_internal.h"
#include "nmea_reader.h"

namespace nmea_test {

// A reader freshly reset.
NmeaReaderState fresh_reader();

// Feeds the whole text in one call.
void feed(NmeaReaderState* reader, const std::string& text);

// Contents of a capture in gps/nmea/tests/data.
std::string capture(const std::string& name);

// The captures the tests replay.
std::vector<std::string> capture_names();

// Compares everything the platform can see, and the gathering state; on a
// difference the failure names the field.
void expect_same_state(const NmeaReaderState& expected, const NmeaReaderState& actual);

}  // namespace nmea_test

namespace nmea_test {
// Whole contents of a file (empty when it cannot be read).
std::string read_text(const std::string& path);
}  // namespace nmea_test

namespace nmea_test {
// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t days_since_epoch(int year, int month, int day);
}  // namespace nmea_test
