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

struct NmeaReaderState {
    int32_t sentence_len;  // characters held in `sentence`
    int32_t discarding;    // 1: dropping bytes up to and including the next line feed
    int32_t date_year;     // four-digit year of the last date received; -1 until known
    int32_t date_month;    // as received, not range-checked; -1 until known
    int32_t date_day;      // as received, not range-checked; -1 until known
    GpsLocation location;
    GpsSvStatus satellites;
    int32_t satellites_changed;    // 1: `satellites` holds news not yet delivered
    char sentence[NMEA_MAX_SIZE];  // the line being gathered; not zero-terminated
};

// Commas found sixteen bytes at a time can add up to 16 fields past the
// limit before it is tested; the array has room for them.
#define NMEA_FIELD_SLACK 16

struct NmeaFields {
    int count;  // at most NMEA_MAX_FIELDS
    NmeaField field[NMEA_MAX_FIELDS + NMEA_FIELD_SLACK];
};

// Zeroes the record, sets the record sizes and marks the date unknown.
void nmea_reader_reset(NmeaReaderState* reader);

// Gathers `count` bytes into lines and handles each completed line at once.
void nmea_reader_feed(NmeaReaderState* reader, const char* data, size_t count);

// The same without SIMD. nmea_reader_feed gathers sixteen bytes at a time
// where the CPU has SSE2; tests hold the two to the same result.
void nmea_reader_feed_portable(NmeaReaderState* reader, const char* data, size_t count);

// Handles the line now held in `sentence` (its line feed included).
void nmea_reader_handle_sentence(NmeaReaderState* reader);

// Splits [start, end) at commas into at most NMEA_MAX_FIELDS fields.
void nmea_split_fields(const char* start, const char* end, NmeaFields* fields);

// The two splitters behind it, both always built so that tests can hold
// them to the same result. The SSE2 one may load (and ignore) bytes from
// `end` up to `readable`; a line in the reader's buffer lends it the rest
// of the buffer, so that a line's last block is loaded whole.
void nmea_split_fields_portable(const char* start, const char* end, NmeaFields* fields);
#ifdef __SSE2__
void nmea_split_fields_sse2(const char* start, const char* end, const char* readable,
                            NmeaFields* fields);
#endif

// The empty string every missing field reads as.
extern const char dummy[1];

// Field n of `fields`, or the empty `dummy` field when n is not below the
// count. Inline: the handlers fetch every field through it.
inline NmeaField nmea_field(const NmeaFields* fields, int n) {
    return n < fields->count ? fields->field[n] : NmeaField{dummy, dummy};
}

// Sets latitude and longitude from their fields and hemisphere characters.
// 0, or -1 when nothing changed.
int nmea_reader_update_latlong(NmeaReaderState* reader, NmeaField latitude, char lat_hemisphere,
                               NmeaField longitude, char lon_hemisphere);

// Sets `location.timestamp` from the stored date and a time of day
// (hhmmss or hhmmss.fff). 0, or -1 when nothing changed.
int nmea_reader_update_time(NmeaReaderState* reader, NmeaField time_of_day);
