// Number conversions for NMEA fields. Fields are spans into the line and are
// never zero-terminated, so anything handed to strtod goes through a small
// scratch buffer first.
#include "nmea_number.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "nmea_reader.h"

namespace {

// Longest field the conversions look at; longer ones read as 0.0.
constexpr long kMaxNumberChars = 15;

// Powers of ten that a double holds exactly (up to 1e22).
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

inline bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

double strtod_of(const char* start, const char* end) {
    char scratch[kMaxNumberChars + 1];
    size_t len = static_cast<size_t>(end - start);
    memcpy(scratch, start, len);
    scratch[len] = '\0';
    return strtod(scratch, nullptr);
}

}  // namespace

bool nmea_plain_decimal(const char* start, const char* end, double* out) {
    // Only [+-]digits[.digits] with at most 15 characters comes here, so the
    // digits form an integer below 2^53 and the scale a power of ten below
    // 1e15: both are exact doubles, and one IEEE division rounds their
    // quotient correctly, which is what strtod's result is too.
    if (end - start > kMaxNumberChars) return false;
    const char* p = start;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t mantissa = 0;
    long digit_count = 0;
    while (p < end && is_digit(*p)) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        ++digit_count;
    }
    long scale = 0;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && is_digit(*p)) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
            ++scale;
        }
        digit_count += scale;
    }
    // Anything else (blanks, exponents, trailing text, no digit at all) is
    // left to strtod.
    if (p != end || digit_count == 0) return false;
    double value = static_cast<double>(mantissa);
    if (scale > 0) value /= kPow10[scale];
    *out = negative ? -value : value;
    return true;
}

double str2float(const char* start, const char* end) {
    if (start == end) return -1.0;
    if (end - start > kMaxNumberChars) return 0.0;
    double value;
    if (nmea_plain_decimal(start, end, &value)) return value;
    return strtod_of(start, end);
}

double convert_from_hhmm(const char* start, const char* end) {
    if (end - start > kMaxNumberChars) return 0.0;
    double value = str2float(start, end);
    // Whole degrees, cut toward zero in floating point: an integer cast would
    // be undefined for values no receiver sends but a corrupt line can.
    double degrees = trunc(floor(value) / 100);
    return degrees + (value - 100 * degrees) / 60;
}

int digits_to_int(NmeaField field) {
    if (field.begin == field.end) return -1;
    int value = 0;
    for (const char* p = field.begin; p < field.end; ++p) {
        if (!is_digit(*p)) return -1;
        int digit = *p - '0';
        if (value > (INT_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

int nmea_two_digits(const char* p) {
    return is_digit(p[0]) && is_digit(p[1]) ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
}
