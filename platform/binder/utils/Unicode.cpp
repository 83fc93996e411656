/*
 * Converts between UTF-8 and UTF-16 for the string classes. decodeUtf8 checks each lead byte's
 * allowed range of continuation bytes, then appendUtf16 splits code points above U+FFFF into
 * surrogate pairs. encodeUtf8 joins adjacent pairs and hands each code point to appendUtf8, which
 * writes 1 to 4 bytes. Both directions put U+FFFD in place of bad input instead of failing.
 */
#include <utils/Unicode.h>

#include <cstdint>

namespace android {
namespace {

// For U+1D11E, cp - 0x10000 is 0xD11E. Shifting right by 10 gives 0x34, so the high unit is
// 0xD834, and the low 10 bits 0x11E give 0xDD1E.
void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

// Well-formed sequences follow the table of Unicode 3.9: the second byte's
// range depends on the lead byte, which rules out overlong forms, encoded
// surrogates and values past U+10FFFF. A lead byte followed by fewer valid
// continuation bytes than it needs yields one U+FFFD for the whole piece.
std::u16string decodeUtf8(const char* text, size_t len) {
    std::u16string out;
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < len) {
        uint8_t lead = s[i++];
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        int need;
        char32_t cp;
        uint8_t lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            // Covers bytes 80 to C1 and F5 to FF. Each becomes one U+FFFD and uses up only its own
            // byte.
            out.push_back(kReplacementCharacter);
            continue;
        }
        int got = 0;
        // Each continuation adds 6 bits. For E2 82 AC, cp goes 0x2, then 0x82, then 0x20AC. A byte
        // outside lo..hi is not consumed, so it is decoded afresh as a lead. lo and hi are
        // narrowed only for the second byte.
        while (got < need && i < len && s[i] >= lo && s[i] <= hi) {
            cp = (cp << 6) | (s[i] & 0x3F);
            ++i;
            ++got;
            lo = 0x80;
            hi = 0xBF;
        }
        // A cut-short piece yields one U+FFFD, covering the lead and the continuations it
        // consumed.
        appendUtf16(out, got == need ? cp : kReplacementCharacter);
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Surrogate code points and values above U+10FFFF cannot be encoded as UTF-8 text, so they are
    // written as U+FFFD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encodeUtf8(const char16_t* units, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        char16_t u = units[i];
        // The bound check comes first, so units[i + 1] is read only when it exists. A high unit at
        // the end is therefore treated as lone.
        if (isHighSurrogate(u) && i + 1 < len && isLowSurrogate(units[i + 1])) {
            // For D834 DD1E: (0x34 << 10) is 0xD000, plus 0x11E plus 0x10000 gives 0x1D11E.
            char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            appendUtf8(out, cp);
            ++i;
        } else {
            appendUtf8(out, u);  // a lone surrogate comes out as U+FFFD
        }
    }
    return out;
}

}  // namespace android
