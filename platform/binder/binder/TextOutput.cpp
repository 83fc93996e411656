/*
 * Implements aout and aerr as TextOutput streams that write each insertion straight to standard
 * output or standard error through writeFull, with no buffering. Numbers and pointers are
 * formatted by printFormatted, strings are written as their bytes, and String16 is converted to
 * UTF-8 first. The operators ignore print's status and return the stream so insertions can be
 * chained.
 */
#include <binder/TextOutput.h>
#include <binder/Transport.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Unicode.h>

#include <string>

namespace android {
namespace {

class FdTextOutput : public TextOutput {
  public:
    explicit FdTextOutput(int fd) : mFd(fd) {}

    status_t print(const char* txt, size_t len) override {
        // An error or end of stream reported by writeFull becomes UNKNOWN_ERROR.
        return transport::writeFull(mFd, txt, len) ? NO_ERROR : UNKNOWN_ERROR;
    }

  private:
    const int mFd;
};

FdTextOutput gStdout(STDOUT_FILENO);
FdTextOutput gStderr(STDERR_FILENO);

template <typename T>
TextOutput& printFormatted(TextOutput& to, const char* format, T val) {
    // 32 bytes hold any 64-bit integer in decimal, with sign and terminator.
    char buf[32];
    int n = snprintf(buf, sizeof buf, format, val);
    // snprintf returns the untruncated length, so the count is clamped to what fits in buf; a
    // negative result writes nothing.
    if (n > 0) to.print(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
    return to;
}

}  // namespace

TextOutput& aout = gStdout;
TextOutput& aerr = gStderr;

TextOutput& endl(TextOutput& to) {
    to.print("\n", 1);
    return to;
}

TextOutput& operator<<(TextOutput& to, TextOutputManipFunc func) {
    return func(to);
}

TextOutput& operator<<(TextOutput& to, const char* str) {
    // A null pointer prints as "(null)" instead of reaching strlen.
    if (!str) str = "(null)";
    to.print(str, strlen(str));
    return to;
}

TextOutput& operator<<(TextOutput& to, char c) {
    to.print(&c, 1);
    return to;
}

TextOutput& operator<<(TextOutput& to, bool val) {
    return to << (val ? "true" : "false");
}
TextOutput& operator<<(TextOutput& to, int val) {
    return printFormatted(to, "%d", val);
}
TextOutput& operator<<(TextOutput& to, long val) {
    return printFormatted(to, "%ld", val);
}
TextOutput& operator<<(TextOutput& to, long long val) {
    return printFormatted(to, "%lld", val);
}
TextOutput& operator<<(TextOutput& to, unsigned int val) {
    return printFormatted(to, "%u", val);
}
TextOutput& operator<<(TextOutput& to, unsigned long val) {
    return printFormatted(to, "%lu", val);
}
TextOutput& operator<<(TextOutput& to, unsigned long long val) {
    return printFormatted(to, "%llu", val);
}
TextOutput& operator<<(TextOutput& to, const void* val) {
    return printFormatted(to, "%p", val);
}

TextOutput& operator<<(TextOutput& to, const String8& val) {
    to.print(val.string(), val.size());
    return to;
}

TextOutput& operator<<(TextOutput& to, const String16& val) {
    std::string text = encodeUtf8(val.string(), val.size());
    to.print(text.data(), text.size());
    return to;
}

}  // namespace android
