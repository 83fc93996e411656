// The platform's UTF-16 string. Built from 8-bit text, it decodes that text
// as UTF-8.
#pragma once

#include <cstddef>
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

    const char16_t* string() const { return mString.c_str(); }
    size_t size() const { return mString.size(); }
    char16_t operator[](size_t index) const { return mString.at(index); }

    bool operator==(const String16& o) const { return mString == o.mString; }
    bool operator!=(const String16& o) const { return mString != o.mString; }
    bool operator<(const String16& o) const { return mString < o.mString; }

  private:
    std::u16string mString;
};

}  // namespace android
