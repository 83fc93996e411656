// Text and numbers as they may appear in the XML files we write (GPX, SVG).
#pragma once

#include <stdint.h>

#include <string>

namespace corvane::gps_output {

// `text` escaped for element content and attribute values. Bytes that are
// not well-formed UTF-8, and control characters XML 1.0 forbids, become
// '?': a file name or a receiver's text must never make the file unreadable.
std::string xml_text(const std::string& text);

// printf-style formatting into a std::string (the C locale's decimal point).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "2026-03-14T08:00:00.250Z": UTC milliseconds since 1970 as an ISO 8601
// time with milliseconds. Computed in 64 bits (no gmtime, whose time_t is
// 32 bits on the tablet's ABI); years outside 0..9999 are clamped to
// "0000-01-01T00:00:00.000Z" and "9999-12-31T23:59:59.999Z", which every
// XML date reader accepts.
std::string iso_time(int64_t utc_ms);

// The proleptic Gregorian date of a day count since 1970-01-01, for any
// count (no time_t involved).
void civil_from_days(int64_t days, int64_t* year, int* month, int* day);

}  // namespace corvane::gps_output
