// Number conversions behind the NMEA reader, inline so that the sentence
// handlers convert their fields without a call per field. Fields are spans
// [start, end) into the line and are never zero-terminated.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// One field of a sentence: [begin, end). A missing field is empty and its
// *begin is a zero byte; an empty field that is present points at the comma
// that ends it.
struct NmeaField {
    const char* begin;
    const char* end;
};

// Longest field the conversions look at; longer ones read as 0.0.
#define NMEA_MAX_NUMBER_CHARS 15

// strtod of the field copied into a zero-terminated scratch buffer; the field
// holds at most NMEA_MAX_NUMBER_CHARS characters.
double nmea_strtod_field(const char* start, const char* end);

// The powers of ten up to the scale of the longest field, all exact doubles.
inline constexpr double kNmeaPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// Converts [start, end) when it is [+-]digits[.digits] (at least one digit,
// at most 15 characters) and gives the same double strtod would; false for
// every other form, which the caller then hands to strtod.
//
// Why the results agree: at most 15 digits make an integer below 2^53 and
// the scale a power of ten up to 1e14; both are exact doubles, so the one
// IEEE division below is rounded once and correctly, as strtod rounds.
inline bool nmea_plain_decimal(const char* start, const char* end, double* out) {
    if (start >= end || end - start > NMEA_MAX_NUMBER_CHARS) return false;
    const char* p = start;
    bool negative = false;
    // Fields nearly always begin with a digit: one test settles that.
    if (static_cast<unsigned char>(*p - '0') > 9) {
        negative = *p == '-';
        if (!negative && *p != '+') return false;  // '.', blanks and the like: strtod decides
        ++p;
    }
    const char* digits = p;
    // Signed: at most 15 digits fit, and a signed integer converts to double
    // in one instruction.
    int64_t mantissa = 0;
    unsigned d;
    while (p != end && (d = static_cast<unsigned char>(*p - '0')) < 10) {
        mantissa = mantissa * 10 + d;
        ++p;
    }
    if (p == end) {                     // a whole number, the common case
        if (p == digits) return false;  // a sign alone
        double value = static_cast<double>(mantissa);
        *out = negative ? -value : value;
        return true;
    }
    if (*p != '.') return false;  // blanks, exponents, trailing text: strtod decides
    const char* fraction = ++p;
    while (p != end && (d = static_cast<unsigned char>(*p - '0')) < 10) {
        mantissa = mantissa * 10 + d;
        ++p;
    }
    if (p != end) return false;
    if (p == fraction && fraction - 1 == digits) return false;  // "." alone: no digit
    double value = static_cast<double>(mantissa) / kNmeaPow10[end - fraction];
    *out = negative ? -value : value;
    return true;
}

// -1.0 for an empty field, 0.0 for one longer than 15 characters,
// otherwise what strtod makes of it.
inline double str2float(const char* start, const char* end) {
    if (start == end) return -1.0;
    double value;
    if (nmea_plain_decimal(start, end, &value)) return value;
    if (end - start > NMEA_MAX_NUMBER_CHARS) return 0.0;
    return nmea_strtod_field(start, end);
}
inline double str2float(NmeaField field) {
    return str2float(field.begin, field.end);
}

// Value of a field made only of digits; -1 when it is empty, holds any other
// character or does not fit an int.
inline int digits_to_int(NmeaField field) {
    const char* start = field.begin;
    const char* end = field.end;
    if (start == end) return -1;
    if (end - start > 9) {
        // Only here can the value outgrow an int.
        int64_t value = 0;
        for (const char* p = start; p != end; ++p) {
            unsigned d = static_cast<unsigned char>(*p - '0');
            if (d > 9) return -1;
            value = value * 10 + d;
            if (value > INT32_MAX) return -1;
        }
        return static_cast<int>(value);
    }
    int value = 0;
    for (const char* p = start; p != end; ++p) {
        unsigned d = static_cast<unsigned char>(*p - '0');
        if (d > 9) return -1;
        value = value * 10 + static_cast<int>(d);
    }
    return value;
}

// Degrees from a ddmm.mmmm or dddmm.mmmm value: whole degrees, cut toward
// zero in floating point (an integer cast would be undefined for values no
// receiver sends but a corrupt line can), plus the minutes over 60. Where
// the value is a positive double below 10^15, the conversions to an integer
// give floor and trunc exactly, and cheaply on CPUs that lack SSE4.1's
// rounding instruction.
double nmea_degrees_of_ddmm(double value);

// Degrees-and-minutes (ddmm.mmmm, dddmm.mmmm) to degrees.
double convert_from_hhmm(const char* start, const char* end);

// Value of the two characters at p when both are digits, else -1.
inline int nmea_two_digits(const char* p) {
    unsigned hi = static_cast<unsigned char>(p[0] - '0'),
             lo = static_cast<unsigned char>(p[1] - '0');
    return hi < 10 && lo < 10 ? static_cast<int>(hi * 10 + lo) : -1;
}
