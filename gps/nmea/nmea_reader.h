// NMEA sentence reader: turns the modem's NMEA text into the platform's
// location and satellite-status records. It needs nothing of the platform
// but the record layouts, allocates nothing and never reports by itself:
// it leaves validity bits in `location.flags` and raises
// `satellites_changed`; whoever delivers the records clears them.
//
// Not thread-safe: the caller serialises feeding with delivery.
#pragma once

#include <hardware/gps.h>
#include <stddef.h>
#include <stdint.h>

#include "nmea_number.h"

// Longest line kept, its line feed included.
#define NMEA_MAX_SIZE 200
// Most fields kept per sentence (address field included).
#define NMEA_MAX_FIELDS 32
// Room after the longest line. Splitting a line writes a zero byte for
// each missing field after its end (up to NMEA_MAX_FIELDS of them), and the
// number conversions load NMEA_FIELD_READ bytes from a field's start, the
// last missing field's included.
#define NMEA_LINE_SLACK 56
static_assert(NMEA_MAX_SIZE + 1 + NMEA_MAX_FIELDS + NMEA_FIELD_READ <=
                  NMEA_MAX_SIZE + NMEA_LINE_SLACK,
              "the line buffer holds the padding and the last load");

struct NmeaReaderState {
    int32_t sentence_len;  // characters held in `sentence`
    int32_t discarding;    // 1: dropping bytes up to and including the next line feed
    int32_t date_year;     // four-digit year of the last date received; -1 until known
    int32_t date_month;    // as received, not range-checked; -1 until known
    int32_t date_day;      // as received, not range-checked; -1 until known
    // The date whose day count since 1970 is `counted_days`; year -1: none.
    int32_t counted_year, counted_month, counted_day;
    int64_t counted_days;
    GpsLocation location;
    GpsSvStatus satellites;
    int32_t satellites_changed;  // 1: `satellites` holds news not yet delivered
    int32_t comma_count;         // commas found so far in the line being gathered
    // Where the line's fields begin, found while the line is gathered:
    // field_start[k] is one past the offset of the line's k-th comma. Slot 0,
    // the first field's start, is set when the line is split.
    uint8_t field_start[NMEA_MAX_SIZE + 16];
    char sentence[NMEA_MAX_SIZE + NMEA_LINE_SLACK];  // the line; not zero-terminated
};

// The fields of the line in a reader's `sentence`. Field n runs from
// line + start[n] up to the byte before line + start[n + 1], which is the
// comma that ends it (or the line's end). The split pads the fields past
// `count` as empty ones, each at a zero byte after the line, so that
// handlers read any field below NMEA_MAX_FIELDS without a bounds test.
struct NmeaFields {
    const char* line;
    const uint8_t* start;
    int count;  // fields present, at most NMEA_MAX_FIELDS
};

// Zeroes the record, sets the record sizes and marks the date unknown.
void nmea_reader_reset(NmeaReaderState* reader);

// Gathers `count` bytes into lines and handles each completed line at once.
void nmea_reader_feed(NmeaReaderState* reader, const char* data, size_t count);

// The same without SIMD. Where the CPU has SSE2, nmea_reader_feed gathers
// sixteen bytes at a time and converts satellite fields four at a time;
// tests and the fuzzer hold the two to the same result.
void nmea_reader_feed_portable(NmeaReaderState* reader, const char* data, size_t count);

// Splits the line gathered in `sentence` (its '$', line feed, carriage
// return and "*hh" checksum left out) into fields. The padding overwrites
// bytes after the line's last field: call it once, for a line about to be
// dropped.
void nmea_split_fields(NmeaReaderState* reader, NmeaFields* fields);

// Field n of `fields`, n below NMEA_MAX_FIELDS; the fields from `count` on
// read as empty, with a zero first byte. Inline: the handlers fetch every
// field through it.
inline NmeaField nmea_field(const NmeaFields* fields, int n) {
    return NmeaField{fields->line + fields->start[n], fields->line + fields->start[n + 1] - 1};
}

// Sets latitude and longitude from their fields and hemisphere characters.
// The fields are in the reader's line: the conversion loads NMEA_FIELD_READ
// bytes from their starts. 0, or -1 when nothing changed.
int nmea_reader_update_latlong(NmeaReaderState* reader, NmeaField latitude, char lat_hemisphere,
                               NmeaField longitude, char lon_hemisphere);

// Sets `location.timestamp` from the stored date and a time of day
// (hhmmss or hhmmss.fff). 0, or -1 when nothing changed.
int nmea_reader_update_time(NmeaReaderState* reader, NmeaField time_of_day);
