// UTF-8 <-> UTF-16 conversion for String8 and String16. Malformed input is
// never rejected wholesale: each maximal ill-formed piece becomes U+FFFD,
// so text around a bad byte survives and nothing is read past the end.
#pragma once

#include <cstddef>
#include <string>

namespace android {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes len bytes of UTF-8 (NUL bytes included) into UTF-16 units.
std::u16string decodeUtf8(const char* text, size_t len);

// Appends one code point as UTF-8; surrogates and values past U+10FFFF are
// written as U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);

// Encodes UTF-16 units as UTF-8: pairs are joined, lone surrogates become
// U+FFFD.
std::string encodeUtf8(const char16_t* units, size_t len);

}  // namespace android
