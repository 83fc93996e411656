#include "int_conversion.h"

#include <ctype.h>

int32_t to_int32(const char* text) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Counting stops growing just past the range, so long digit runs cannot
    // overflow the accumulator.
    constexpr int64_t kLimit = int64_t(INT32_MAX) + 1;
    int64_t magnitude = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
    }
    if (magnitude > kLimit) magnitude = kLimit;
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) value = INT32_MAX;
    return int32_t(value);
}
