/*
 * Builds String8 values and appends to them. 8-bit input is copied byte for byte, and String16
 * input is encoded to UTF-8 by encodeUtf8, which turns lone surrogates into U+FFFD. A null pointer
 * yields an empty string from the constructors and BAD_VALUE from append, which then leaves the
 * string unchanged.
 */
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Unicode.h>

#include <cstring>

namespace android {

// Copies up to the first NUL. The length form below keeps embedded NULs.
String8::String8(const char* o) {
    if (o) mString = o;
}

String8::String8(const char* o, size_t len) {
    if (o) mString.assign(o, len);
}

String8::String8(const String16& o) : mString(encodeUtf8(o.string(), o.size())) {}
String8::String8(const String8& o) = default;
String8::String8(String8&& o) noexcept = default;
String8& String8::operator=(const String8& o) = default;
String8& String8::operator=(String8&& o) noexcept = default;
String8::~String8() = default;

status_t String8::append(const String8& other) {
    mString.append(other.mString);
    return NO_ERROR;
}

status_t String8::append(const char* other) {
    if (!other) return BAD_VALUE;
    mString.append(other);
    return NO_ERROR;
}

status_t String8::append(const char* other, size_t numChars) {
    if (!other) return BAD_VALUE;
    mString.append(other, numChars);
    return NO_ERROR;
}

}  // namespace android
