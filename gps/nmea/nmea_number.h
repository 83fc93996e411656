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

// Bytes the conversions below load from a field's start, whatever the
// field's length. The reader's line buffer has that much room after the
// line; other buffers use str2float, digits_to_int and convert_from_hhmm.
// The furthest load is nmea_line_decimal's: the eight bytes of the fraction
// after at most eight whole digits and the point.
#define NMEA_FIELD_READ (8 + 1 + 8)

// The `count` characters at p (1 to the word's size) as digit values, one
// a byte, the first in the lowest: false unless all are digits. Loads a
// whole word at p. Each byte becomes 0 to 9 on its own (XOR with '0'), and
// shifting the characters to the top drops the bytes after them and leaves
// zeros, leading zero digits, below them.
template <typename Word>
inline bool nmea_digit_bytes(const char* p, unsigned count, Word* digits) {
    constexpr Word kEveryByte = static_cast<Word>(~Word{0}) / 0xff;
    Word chars;
    memcpy(&chars, p, sizeof chars);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(Word) == 8) {
        chars = __builtin_bswap64(chars);
    } else {
        chars = __builtin_bswap32(chars);
    }
#endif
    Word d = static_cast<Word>((chars ^ (kEveryByte * '0')) << (8 * (sizeof(Word) - count)));
    // A byte is a digit when it stays below 0x80 with 0x76 added. A byte
    // that carries into the next one has its own top bit set already.
    if ((d | (d + kEveryByte * 0x76)) & (kEveryByte * 0x80)) return false;
    *digits = d;
    return true;
}

// Value of a field of one to four digits, the commonest number in NMEA
// (satellite numbers, angles, signal strengths), converted four bytes at a
// time; -1 for any other field. Loads NMEA_FIELD_READ bytes at field.begin.
inline int nmea_short_digits(NmeaField field) {
    size_t length = static_cast<size_t>(field.end - field.begin);
    if (length - 1 >= 4) return -1;  // empty, or longer than four
    uint32_t digits;
    if (!nmea_digit_bytes(field.begin, static_cast<unsigned>(length), &digits)) return -1;
    // Pairs, then the two pairs.
    uint32_t pairs = digits * 10 + (digits >> 8);
    return static_cast<int>((pairs & 0xff) * 100 + ((pairs >> 16) & 0xff));
}

// str2float and digits_to_int for fields in the reader's line, which take
// the short path above first.
inline double nmea_line_float(NmeaField field) {
    int value = nmea_short_digits(field);
    return value >= 0 ? static_cast<double>(value) : str2float(field);
}
inline int nmea_line_int(NmeaField field) {
    int value = nmea_short_digits(field);
    return value >= 0 ? value : digits_to_int(field);
}

// Value of the `count` characters at p (one to eight) when all are digits,
// eight bytes at a time; -1 otherwise. Loads eight bytes at p.
inline int64_t nmea_eight_digits(const char* p, unsigned count) {
    uint64_t digits;
    if (!nmea_digit_bytes(p, count, &digits)) return -1;
    // Pairs, then fours in the low and high halves, then the two fours: each
    // multiplication adds two neighbours, one scaled, in a single step.
    uint64_t pairs = digits * 10 + (digits >> 8);
    uint64_t fours = ((pairs & 0x000000ff000000ffu) * (100 + (uint64_t{1000000} << 32)) +
                      ((pairs >> 16) & 0x000000ff000000ffu) * (1 + (uint64_t{10000} << 32))) >>
                     32;
    return static_cast<int64_t>(fours & 0xffffffffu);
}

// Converts a field in the reader's line of the form digits.digits, one to
// eight digits on each side and fifteen characters at most (positions: 4807.038,
// 01131.000), and gives the same double as str2float; false for every other
// form, which the caller then hands to str2float. Exact for the reason
// nmea_plain_decimal is: one IEEE division of two exact doubles.
inline bool nmea_line_decimal(NmeaField field, double* out) {
    size_t length = static_cast<size_t>(field.end - field.begin);
    if (length < 3 || length > NMEA_MAX_NUMBER_CHARS) return false;
    // The point: the lowest byte that equals '.', found eight bytes at a
    // time (a byte that is zero after the XOR sets its top bit below; bytes
    // above the first such byte may be marked wrongly, but are not used).
    uint64_t halves[2];
    static_assert(sizeof halves <= NMEA_FIELD_READ, "the search for the point stays in bounds");
    memcpy(halves, field.begin, sizeof halves);
    unsigned point = 16;
    for (unsigned h = 0; h < 2 && point == 16; ++h) {
        uint64_t x = halves[h];
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        x = __builtin_bswap64(x);
#endif
        x ^= 0x2e2e2e2e2e2e2e2eu;
        uint64_t zero = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
        if (zero) point = 8 * h + static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
    }
    unsigned whole = point;
    unsigned fraction = static_cast<unsigned>(length) - point - 1;  // wraps when no point
    if (whole < 1 || whole > 8 || fraction < 1 || fraction > 8) return false;
    int64_t high = nmea_eight_digits(field.begin, whole);
    // The furthest load: whole is at most 8.
    static_assert(8 + 1 + sizeof(uint64_t) <= NMEA_FIELD_READ,
                  "the fraction's load stays in bounds");
    int64_t low = nmea_eight_digits(field.begin + whole + 1, fraction);
    if ((high | low) < 0) return false;
    // At most 14 digits: the mantissa and the steps to it are exact doubles.
    double mantissa = static_cast<double>(high) * kNmeaPow10[fraction] + static_cast<double>(low);
    *out = mantissa / kNmeaPow10[fraction];
    return true;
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

// The same for a field in the reader's line.
inline double nmea_line_degrees(NmeaField field) {
    if (field.end - field.begin > NMEA_MAX_NUMBER_CHARS) return 0.0;
    double value;
    if (!nmea_line_decimal(field, &value)) value = str2float(field);
    return nmea_degrees_of_ddmm(value);
}

// Value of the two characters at p when both are digits, else -1.
inline int nmea_two_digits(const char* p) {
    unsigned hi = static_cast<unsigned char>(p[0] - '0'),
             lo = static_cast<unsigned char>(p[1] - '0');
    return hi < 10 && lo < 10 ? static_cast<int>(hi * 10 + lo) : -1;
}
