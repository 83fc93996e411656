/*
 * Converts a UTF-16 string to UTF-8 one code unit at a time. ASCII units are copied, and a valid
 * high-then-low surrogate pair is combined into one code point. An unpaired surrogate of either
 * kind becomes U+FFFD, and append_utf8 writes every non-ASCII code point as its multi-byte
 * sequence.
 */
#include "narrow_string16.h"

namespace {

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Only called with code points of 128 or more, so there is no one-byte form: below 0x800 two
// bytes, below 0x10000 three, else four, the last continuation byte added after the branch.
void append_utf8(android::String8& out, char32_t cp) {
    char bytes[4];
    size_t n;
    if (cp < 0x800) {
        bytes[0] = char(0xC0 | (cp >> 6));
        n = 1;
    } else if (cp < 0x10000) {
        bytes[0] = char(0xE0 | (cp >> 12));
        bytes[1] = char(0x80 | ((cp >> 6) & 0x3F));
        n = 2;
    } else {
        bytes[0] = char(0xF0 | (cp >> 18));
        bytes[1] = char(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = char(0x80 | ((cp >> 6) & 0x3F));
        n = 3;
    }
    bytes[n++] = char(0x80 | (cp & 0x3F));
    out.append(bytes, n);
}

}  // namespace

android::String8 narrow_string16(const android::String16& str) {
    android::String8 out;
    for (size_t i = 0; i < str.size(); ++i) {
        char16_t unit = str[i];
        if (unit < 128) {
            char c = char(unit);
            out.append(&c, 1);
        } else if (is_high_surrogate(unit) && i + 1 < str.size() && is_low_surrogate(str[i + 1])) {
            // D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E, written as four bytes; ++i
            // then skips the low unit.
            char32_t cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (str[i + 1] - 0xDC00);
            append_utf8(out, cp);
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}
