/*
 * Table tests for two helpers. narrow_string16 must render UTF-16 as UTF-8, writing EF BF BD for
 * each unpaired surrogate and keeping zero units. to_int32 must read leading decimal digits like
 * atoi, so "0x10" gives 0, and clamp anything past the int32 range to its limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "int_conversion.h"
#include "narrow_string16.h"

using android::String16;

TEST(service_narrow_string16, renders_every_unit_as_utf8) {
    // In the high-high-low case the first D834 has no low unit after it and becomes EF BF BD,
    // while the second pairs with DD1E into four bytes.
    struct {
        const char* name;
        std::u16string in;
        std::string out;
    } cases[] = {
        {"ascii and control", u"a\tb\x7f", "a\tb\x7f"},
        {"latin", u"caf\u00e9", "caf\xC3\xA9"},
        {"first non-ascii unit", u"\u0080", "\xC2\x80"},
        {"three bytes", u"\u20ac\uffff", "\xE2\x82\xAC\xEF\xBF\xBF"},
        {"surrogate pair joined", u"\U0001D11E", "\xF0\x9D\x84\x9E"},
        {"lone high at end", std::u16string{u'x', char16_t(0xD834)}, "x\xEF\xBF\xBD"},
        {"lone low", std::u16string{char16_t(0xDD1E), u'x'}, "\xEF\xBF\xBDx"},
        {"high then high then low",
         std::u16string{char16_t(0xD834), char16_t(0xD834), char16_t(0xDD1E)},
         "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
        {"zero unit kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are built and compared with explicit lengths, so the zero unit in the last
        // case is neither cut off nor ignored.
        android::String8 s = narrow_string16(String16(c.in.data(), c.in.size()));
        EXPECT_EQ(std::string(s.string(), s.size()), c.out);
    }
}

TEST(service_to_int32, reads_like_atoi_and_clamps_out_of_range) {
    struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {"  \t12", 12},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"0x10", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_int32(c.text), c.value);
    }
}
