// The platform's 8-bit (UTF-8) string. Whatever allocates or frees is out of
// line, as on the platform.
#pragma once

#include <utils/Errors.h>

#include <cstddef>
#include <string>

namespace android {

class String16;

// Holds raw bytes, so embedded NULs are kept, and size() and length() both count bytes, not
// characters.
class String8 {
  public:
    String8() = default;
    explicit String8(const char* o);
    String8(const char* o, size_t len);
    explicit String8(const String16& o);
    String8(const String8& o);
    String8(String8&& o) noexcept;
    String8& operator=(const String8& o);
    String8& operator=(String8&& o) noexcept;
    ~String8();

    // The pointer forms return BAD_VALUE for a null pointer and leave the string as it was.
    // Otherwise, and always for the String8 form, they return NO_ERROR.
    status_t append(const String8& other);
    status_t append(const char* other);
    status_t append(const char* other, size_t numChars);

    // Text past an embedded NUL is reachable only through size().
    const char* string() const { return mString.c_str(); }
    const char* c_str() const { return mString.c_str(); }
    size_t size() const { return mString.size(); }
    size_t length() const { return mString.size(); }

    bool operator==(const String8& o) const { return mString == o.mString; }
    bool operator!=(const String8& o) const { return mString != o.mString; }

  private:
    std::string mString;
};

}  // namespace android
