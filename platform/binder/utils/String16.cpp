/*
 * Builds String16 values from UTF-16 units or 8-bit text. Units are copied as they are, and 8-bit
 * text is decoded as UTF-8 by decodeUtf8. A null pointer in any form leaves the string empty.
 * Copy, move and the destructor are defaulted here, out of line.
 */
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Unicode.h>

#include <cstring>

namespace android {
namespace {

// Counts units up to the first zero unit. Callers check for null first.
size_t unitsBeforeNul(const char16_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

}  // namespace

String16::String16(const char16_t* o) {
    if (o) mString.assign(o, unitsBeforeNul(o));
}

String16::String16(const char16_t* o, size_t len) {
    if (o) mString.assign(o, len);
}

String16::String16(const char* o) {
    if (o) mString = decodeUtf8(o, strlen(o));
}

String16::String16(const char* o, size_t len) {
    if (o) mString = decodeUtf8(o, len);
}

// Passes size(), so bytes after an embedded NUL are decoded too.
String16::String16(const String8& o) : String16(o.string(), o.size()) {}
String16::String16(const String16& o) = default;
String16::String16(String16&& o) noexcept = default;
String16& String16::operator=(const String16& o) = default;
String16& String16::operator=(String16&& o) noexcept = default;
String16::~String16() = default;

}  // namespace android
