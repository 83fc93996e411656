// The platform's text streams: aout (standard output) and aerr (standard
// error). Each insertion is written through at once, so text on the two
// streams keeps its order on a terminal.
#pragma once

#include <utils/Errors.h>

#include <cstddef>

namespace android {

class String8;
class String16;

class TextOutput {
  public:
    TextOutput() = default;
    virtual ~TextOutput() = default;
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    virtual status_t print(const char* txt, size_t len) = 0;
};

typedef TextOutput& (*TextOutputManipFunc)(TextOutput&);

TextOutput& endl(TextOutput& to);

TextOutput& operator<<(TextOutput& to, TextOutputManipFunc func);
TextOutput& operator<<(TextOutput& to, const char* str);
TextOutput& operator<<(TextOutput& to, char c);
TextOutput& operator<<(TextOutput& to, bool val);
TextOutput& operator<<(TextOutput& to, int val);
TextOutput& operator<<(TextOutput& to, long val);
TextOutput& operator<<(TextOutput& to, long long val);
TextOutput& operator<<(TextOutput& to, unsigned int val);
TextOutput& operator<<(TextOutput& to, unsigned long val);
TextOutput& operator<<(TextOutput& to, unsigned long long val);
TextOutput& operator<<(TextOutput& to, const void* val);
TextOutput& operator<<(TextOutput& to, const String8& val);
// Written as UTF-8.
TextOutput& operator<<(TextOutput& to, const String16& val);

extern TextOutput& aout;
extern TextOutput& aerr;

}  // namespace android
