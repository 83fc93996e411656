// The NMEA reader's entry points for its tests and its fuzzer; the module
// and the tools use nmea_reader.h alone.
#pragma once

#include <stddef.h>

#include "nmea_reader.h"
#include "nmea_wide.h"

// nmea_reader_feed without SIMD. Where the CPU has SSE2, nmea_reader_feed
// gathers sixteen bytes at a time and converts satellite fields four at a
// time; tests and the fuzzer hold the two to the same result.
void nmea_reader_feed_portable(NmeaReaderState* reader, const char* data, size_t count);

// Splits the line gathered in `sentence` (its '$', line feed, carriage
// return and "*hh" checksum left out) into fields. The padding overwrites
// bytes after the line's last field: call it once, for a line about to be
// dropped.
void nmea_split_fields(NmeaReaderState* reader, NmeaFields* fields);

// [begin, end) as a line field, for tests of the conversions that load past
// a field's end: the caller gives NMEA_FIELD_READ readable bytes from begin.
inline NmeaLineField nmea_line_field_for_tests(const char* begin, const char* end) {
    return NmeaLineField(begin, end);
}
