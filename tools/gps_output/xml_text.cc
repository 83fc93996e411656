/*
 * Escapes text for XML content and attribute values, and writes UTC millisecond time stamps as ISO
 * 8601 text without going through time_t. xml_text walks the input with utf8_length: it copies
 * well-formed multi-byte sequences unchanged, escapes the five markup characters and turns every
 * other byte XML cannot hold into '?'. iso_time clamps the time to the years 0 to 9999 and splits
 * it into whole days and the milliseconds within the day. It converts the days with
 * civil_from_days and prints the result through format.
 */
#include "xml_text.h"

#include <stdarg.h>
#include <stdio.h>

namespace corvane::gps_output {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. A continuation byte (10xxxxxx) or any byte from 0xF8 up gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // 0x7f >> n keeps only the payload bits of the lead byte: the mask is 0x1f for n = 2, 0x0f for
    // n = 3 and 0x07 for n = 4.
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3f);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 a two-byte form needs), anything
    // past U+10FFFF, and UTF-16 surrogates.
    if (cp < kSmallest[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    // U+FFFE and U+FFFF are not XML characters either.
    if (cp == 0xfffe || cp == 0xffff) return 0;
    return n;
}

}  // namespace

std::string xml_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        size_t n = utf8_length(text, i);
        // A bad byte becomes a single '?' and the scan resumes at the very next byte. A broken
        // three-byte sequence can therefore give three marks, as the surrogate test case expects.
        if (n == 0) {
            out += '?';
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
            out += '?';
        } else {
            out += c;
        }
        i += n;
    }
    return out;
}

std::string format(const char* fmt, ...) {
    char small[128];
    va_list args;
    va_start(args, fmt);
    // vsnprintf returns the length the whole text needs. If that fits in 128 bytes, the small
    // buffer is the result. Otherwise the arguments are restarted with va_start, because the first
    // pass consumed the va_list.
    int n = vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) return "";
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // The extra byte gives vsnprintf room for its terminating NUL, and resize drops it afterwards.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, fmt);
    vsnprintf(&big[0], big.size(), fmt, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    return big;
}

void civil_from_days(int64_t days, int64_t* year, int* month, int* day) {
    // Counts days from 0000-03-01, which lies 719468 days before 1970-01-01. This puts February 29
    // at the end of each computed year.
    days += 719468;
    // Floor division for negative counts: subtracting 146096 first makes a count such as -1 fall
    // into era -1 rather than era 0.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp numbers the months from March (0) to February (11). January and February belong to the
    // following civil year, which is why the year gets +1 when the month is at most 2.
    int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

std::string iso_time(int64_t utc_ms) {
    // 0000-01-01 and 9999-12-31 23:59:59.999, in milliseconds since 1970.
    constexpr int64_t kFirst = -62167219200000LL, kLast = 253402300799999LL;
    // Clamping comes before the division, which also keeps days * 86400000 in range for INT64_MIN.
    if (utc_ms < kFirst) utc_ms = kFirst;
    if (utc_ms > kLast) utc_ms = kLast;
    // Rounds toward minus infinity: -1 ms gives days = -1 and in_day = 86399999, which prints as
    // 1969-12-31T23:59:59.999.
    int64_t days = utc_ms >= 0 ? utc_ms / 86400000 : -((-utc_ms + 86399999) / 86400000);
    int64_t in_day = utc_ms - days * 86400000;
    int64_t year;
    int month, day;
    civil_from_days(days, &year, &month, &day);
    return format("%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                  static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                  static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
}

}  // namespace corvane::gps_output
