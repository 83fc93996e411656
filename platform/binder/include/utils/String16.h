// The platform's UTF-16 string. Built from 8-bit text, it decodes that text
// as UTF-8. Whatever allocates or frees is out of line, as on the platform,
// so a program that holds strings needs no C++ runtime library of its own.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

namespace android {

class String8;

class String16 {
  public:
    String16() = default;
    explicit String16(const char16_t* o);
    String16(const char16_t* o, size_t len);
    explicit String16(const char* o);
    String16(const char* o, size_t len);
    explicit String16(const String8& o);
    String16(const String16& o);
    String16(String16&& o) noexcept;
    String16& operator=(const String16& o);
    String16& operator=(String16&& o) noexcept;
    ~String16();

    const char16_t* string() const { return mString.c_str(); }
    size_t size() const { return mString.size(); }
    // An index past the end is the caller's fault: it stops the process.
    char16_t operator[](size_t index) const {
        if (index >= mString.size()) abort();
        return mString[index];
    }

    bool operator==(const String16& o) const { return mString == o.mString; }
    bool operator!=(const String16& o) const { return mString != o.mString; }
    bool operator<(const String16& o) const { return mString < o.mString; }

  private:
    std::u16string mString;
};

}  // namespace android
