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
// Room after the longest line, and slots after the most commas a line can
// hold; what reaches into them, and the static_asserts that hold them to
// it, are in nmea_wide.h.
#define NMEA_LINE_SLACK 56
#define NMEA_FIELD_START_SLACK 16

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
    uint8_t field_start[NMEA_MAX_SIZE + NMEA_FIELD_START_SLACK];
    char sentence[NMEA_MAX_SIZE + NMEA_LINE_SLACK];  // the line; not zero-terminated
};

struct NmeaFields;

// A field of the line in a reader's `sentence`, as only the split makes
// them (through nmea_field): the conversions that load past a field's end
// (nmea_wide.h) take nothing else, since only here is the room after the
// field known to be there. It reads as a plain NmeaField anywhere else.
class NmeaLineField {
  public:
    const char* begin;
    const char* end;
    operator NmeaField() const { return NmeaField{begin, end}; }

  private:
    NmeaLineField(const char* first, const char* past) : begin(first), end(past) {}
    friend NmeaLineField nmea_field(const NmeaFields* fields, int n);
    friend NmeaLineField nmea_line_field_for_tests(const char* begin, const char* end);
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

// Field n of `fields`, n below NMEA_MAX_FIELDS; the fields from `count` on
// read as empty, with a zero first byte. Inline: the handlers fetch every
// field through it.
inline NmeaLineField nmea_field(const NmeaFields* fields, int n) {
    return NmeaLineField(fields->line + fields->start[n], fields->line + fields->start[n + 1] - 1);
}

// Sets latitude and longitude from their fields and hemisphere characters.
// 0, or -1 when nothing changed.
int nmea_reader_update_latlong(NmeaReaderState* reader, NmeaLineField latitude, char lat_hemisphere,
                               NmeaLineField longitude, char lon_hemisphere);

// Sets `location.timestamp` from the stored date and a time of day
// (hhmmss or hhmmss.fff). 0, or -1 when nothing changed.
int nmea_reader_update_time(NmeaReaderState* reader, NmeaField time_of_day);
