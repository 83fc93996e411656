// Text and time stamps as they go into our XML files.
#include "xml_text.h"

#include <gtest/gtest.h>

using corvane::gps_output::iso_time;
using corvane::gps_output::xml_text;

namespace {

// Each byte dropped becomes one '?', so an invalid sequence gives as many marks as it has bytes:
// C0 80 gives two and F4 90 80 80 gives four.
TEST(xml_text, escapes_markup_and_replaces_what_xml_cannot_hold) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "quectel-L70.nmea", "quectel-L70.nmea"},
        {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"tab and line feed kept", "a\tb\nc", "a\tb\nc"},
        {"control characters", std::string("a\0b\x1b\r", 5), "a?b??"},
        {"UTF-8 kept", "Z\xc3\xbcrich \xe2\x86\x92 \xf0\x9f\x9b\xb0",
         "Z\xc3\xbcrich \xe2\x86\x92 \xf0\x9f\x9b\xb0"},
        {"Latin-1 byte", "Z\xfcrich", "Z?rich"},
        {"cut sequence at the end", "ab\xc3", "ab?"},
        {"overlong NUL", "\xc0\x80x", "??x"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"U+FFFE", "\xef\xbf\xbe", "???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xml_text(c.in), c.out);
    }
}

// The cases cover the epoch, a leap day, a time past 2^31 seconds, negative milliseconds that fall
// into the previous day, and clamping at both ends of the range.
TEST(xml_text, iso_time_keeps_milliseconds_on_every_abi) {
    struct Case {
        long long ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1773475200250LL, "2026-03-14T08:00:00.250Z"},
        {1709208000007LL, "2024-02-29T12:00:00.007Z"},  // leap day
        {2147483648000LL, "2038-01-19T03:14:08.000Z"},  // past a 32-bit time_t
        {4102444799999LL, "2099-12-31T23:59:59.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {-62167219200000LL, "0000-01-01T00:00:00.000Z"},
        {-62167219200001LL, "0000-01-01T00:00:00.000Z"},  // clamped
        {INT64_MIN, "0000-01-01T00:00:00.000Z"},
        {INT64_MAX, "9999-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        // iso_time takes int64_t, so INT64_MIN and INT64_MAX reach it unchanged and must clamp
        // rather than overflow.
        EXPECT_EQ(iso_time(c.ms), c.text);
    }
}

}  // namespace
