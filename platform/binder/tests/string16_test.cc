// UTF-8 text into String16 and back out through String8: malformed bytes
// become U+FFFD, one per maximal ill-formed piece, and nothing is read past
// the given length.
#include <gtest/gtest.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <string>
#include <vector>

using android::String16;
using android::String8;

namespace {

// Copies exactly size() units, so embedded NULs and surrogates take part in the comparison.
std::u16string units(const String16& s) {
    return std::u16string(s.string(), s.size());
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

// C0 is never a lead byte, so "\xC0\x80" gives one U+FFFD per byte. After E0 the second byte must
// be A0 to BF, after ED it must be 80 to 9F, and after F4 it must be 80 to 8F. Each failing lead
// therefore stands alone, and its continuations follow as lone U+FFFDs, three or four in all. In
// "\xE2\x82A" the two valid bytes make one U+FFFD, and 'A' is kept.
const std::vector<Utf8Case> kUtf8Cases = {
    {"empty", "", u""},
    {"ascii", "abc", u"abc"},
    {"two bytes", "caf\xC3\xA9", u"caf\u00E9"},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"four bytes become a pair", "\xF0\x9D\x84\x9E", u"\U0001D11E"},
    {"lone continuation", "a\x80z", u"a\uFFFDz"},
    {"two-byte lead at end", "a\xC3", u"a\uFFFD"},
    {"three-byte lead cut short", "\xE2\x82", u"\uFFFD"},
    {"cut short before ascii",
     "\xE2\x82"
     "A",
     u"\uFFFDA"},
    {"four-byte lead cut short", "\xF0\x9D\x84", u"\uFFFD"},
    {"overlong two bytes", "\xC0\x80", u"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"invalid lead bytes", "\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD"},
    {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
};

}  // namespace

// Each case goes through both the length constructor and the strlen-based one, and both must
// agree.
TEST(binder_string16, from_utf8_decodes_and_replaces_malformed_pieces) {
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        // Copied into an exact-size heap buffer so a read past the end shows
        // under AddressSanitizer.
        std::vector<char> exact(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(units(String16(exact.data(), exact.size())), c.expected);
        EXPECT_EQ(units(String16(c.bytes.c_str())), c.expected);
    }
}

// The length form decodes the NUL as a unit of its own, while the C-string form stops at it. A
// null pointer gives an empty string.
TEST(binder_string16, from_c_string_stops_at_nul_but_length_form_keeps_it) {
    const char text[] = {'a', 0, 'b'};
    EXPECT_EQ(units(String16(text, 3)), std::u16string(u"a\0b", 3));
    EXPECT_EQ(units(String16(text)), u"a");
    EXPECT_EQ(String16(static_cast<const char*>(nullptr)).size(), 0u);
}

// "reversed pair" starts with a low unit, which is lone, and ends with a high unit that has
// nothing after it, so it gives two U+FFFDs. In "high then ascii" only the high unit is replaced,
// and 'x' is kept.
TEST(binder_string8, from_string16_joins_pairs_and_replaces_lone_surrogates) {
    struct {
        const char* name;
        std::u16string in;
        std::string out;
    } cases[] = {
        {"ascii", u"abc", "abc"},
        {"bmp", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {"pair", u"\U0001D11E", "\xF0\x9D\x84\x9E"},
        {"lone high", std::u16string(1, char16_t(0xD834)), "\xEF\xBF\xBD"},
        {"lone low", std::u16string(1, char16_t(0xDD1E)), "\xEF\xBF\xBD"},
        {"reversed pair", std::u16string{char16_t(0xDD1E), char16_t(0xD834)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high then ascii", std::u16string{char16_t(0xD834), u'x'}, "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        String8 s(String16(c.in.data(), c.in.size()));
        EXPECT_EQ(std::string(s.string(), s.size()), c.out);
    }
}

// The length form copies the embedded NUL, so the result is 5 bytes long.
TEST(binder_string8, append_adds_pieces_in_order_including_nul) {
    String8 s;
    s.append("ab");
    s.append("\0c", 2);
    s.append(String8("d"));
    EXPECT_EQ(std::string(s.string(), s.size()), std::string("ab\0cd", 5));
}
