// Parcel wire format and bounds-checked reading.
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <binder/TextOutput.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using android::Parcel;
using android::String16;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies exactly dataSize() bytes from data(), so the tests compare the wire bytes and nothing
// past them.
Bytes bytesOf(const Parcel& p) {
    return Bytes(p.data(), p.data() + p.dataSize());
}

// Little-endian, so word(0x01020304) gives {4, 3, 2, 1}, the same bytes the int32 case expects.
Bytes word(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Collects everything print writes, so a whole dump can be compared as one string.
class StringOutput : public android::TextOutput {
  public:
    android::status_t print(const char* txt, size_t len) override {
        text.append(txt, len);
        return android::NO_ERROR;
    }
    std::string text;
};

}  // namespace

// A String16 is written as its unit count, its UTF-16 units and a zero unit, padded to a multiple
// of 4 bytes. For "a" that is 2 unit bytes plus 2 terminator bytes, which makes exactly 4. For
// "ab" it is 4 plus 2, padded to 8. "\xC3\xA9" decodes to the single unit 0xE9. The null string is
// only the count 0xffffffff, with no terminator.
TEST(binder_parcel, writes_have_the_platform_layout) {
    struct {
        const char* name;
        void (*write)(Parcel&);
        Bytes expected;
    } cases[] = {
        {"int32", [](Parcel& p) { p.writeInt32(0x01020304); }, {4, 3, 2, 1}},
        {"negative int32", [](Parcel& p) { p.writeInt32(-2); }, word(0xfffffffe)},
        {"empty string16", [](Parcel& p) { p.writeString16(String16("")); },
         cat({word(0), word(0)})},
        {"odd string16 padded", [](Parcel& p) { p.writeString16(String16("a")); },
         cat({word(1), {'a', 0, 0, 0}})},
        {"even string16 padded", [](Parcel& p) { p.writeString16(String16("ab")); },
         cat({word(2), {'a', 0, 'b', 0, 0, 0, 0, 0}})},
        {"non-ascii string16", [](Parcel& p) { p.writeString16(String16("\xC3\xA9")); },
         cat({word(1), {0xE9, 0, 0, 0}})},
        {"null string16", [](Parcel& p) { p.writeString16(nullptr, 0); }, word(0xffffffff)},
        {"interface token", [](Parcel& p) { p.writeInterfaceToken(String16("ab")); },
         cat({word(0x00400000), word(2), {'a', 0, 'b', 0, 0, 0, 0, 0}})},
        {"null binder", [](Parcel& p) { p.writeStrongBinder(nullptr); },
         cat({word(0x73622a85), word(0x17f), word(0), word(0)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        c.write(p);
        EXPECT_EQ(bytesOf(p), c.expected);
    }
}

// setDataPosition(0) rewinds before reading. The four-byte UTF-8 text comes back as one surrogate
// pair. A dataAvail of 0 shows that the reads used every byte written.
TEST(binder_parcel, reads_back_what_was_written) {
    Parcel p;
    p.writeInterfaceToken(String16("corvane.IThing"));
    p.writeInt32(-7);
    p.writeString16(String16("\xF0\x9D\x84\x9E"));
    p.writeString16(nullptr, 0);
    p.setDataPosition(0);
    EXPECT_TRUE(p.enforceInterface(String16("corvane.IThing")));
    EXPECT_EQ(p.readInt32(), -7);
    EXPECT_EQ(p.readString16(), String16(u"\U0001D11E"));
    size_t len = 99;
    EXPECT_EQ(p.readString16Inplace(&len), nullptr);  // the null marker
    EXPECT_EQ(p.dataAvail(), 0u);
}

// "padding missing" has length 2, which needs 4 + 4 + 2 bytes padded to 12, but gets only 10. "no
// terminating zero" has 'b' where the zero unit belongs. For 0xfffffffe, (length + 1) * 2 exceeds
// 32 bits. 0xfffffff0 is -16, not the -1 null marker. Each case must leave the position at 0.
TEST(binder_parcel, truncated_or_malformed_string16_reads_empty_and_keeps_position) {
    struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"nothing", {}},
        {"half a length", {1, 0}},
        {"length without units", word(5)},
        {"units cut short", cat({word(2), {'a', 0, 'b', 0}})},
        {"padding missing", cat({word(2), {'a', 0, 'b', 0, 0, 0}})},
        {"no terminating zero", cat({word(1), {'a', 0, 'b', 0}})},
        {"huge length", cat({word(0x7fffffff), word(0)})},
        {"length that wraps 32 bits", cat({word(0xfffffffe), word(0)})},
        {"negative length", cat({word(0xfffffff0), word(0)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        p.setData(c.data.data(), c.data.size());
        EXPECT_EQ(p.readString16(), String16());
        EXPECT_EQ(p.dataPosition(), 0u);
        size_t len = 0;
        EXPECT_EQ(p.readString16Inplace(&len), nullptr);
    }
}

// Three bytes cannot hold an int32. The pointer form returns NOT_ENOUGH_DATA and leaves v at 42,
// and the value form returns 0. A position past the end is clamped to dataSize(), here 3.
TEST(binder_parcel, read_int32_past_the_end_fails_with_zero) {
    Bytes three = {1, 2, 3};
    Parcel p;
    p.setData(three.data(), three.size());
    int32_t v = 42;
    EXPECT_EQ(p.readInt32(&v), android::NOT_ENOUGH_DATA);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(p.readInt32(), 0);
    p.setDataPosition(1000);
    EXPECT_EQ(p.dataPosition(), 3u);
}

// A Parcel with no data prints Parcel(NULL). Each dump line holds up to four little-endian words
// and then their bytes as ASCII, with unprintable bytes shown as '.'. The trailing 'Z' 0x01 fill
// half a word, so the missing high bytes print as dots, giving "....015a", and the ASCII column
// covers only the six bytes present.
TEST(binder_parcel, print_dumps_words_with_their_ascii) {
    StringOutput empty;
    Parcel none;
    none.print(empty);
    EXPECT_EQ(empty.text, "Parcel(NULL)");

    Parcel p;
    p.writeString16(String16("hello"));
    p.writeInt32(-1);
    Bytes odd = cat({bytesOf(p), {'Z', 0x01}});
    p.setData(odd.data(), odd.size());
    StringOutput out;
    p.print(out);
    EXPECT_EQ(out.text,
              "Parcel(\n"
              "  0x00000000: 00000005 00650068 006c006c 0000006f '....h.e.l.l.o...'\n"
              "  0x00000010: ffffffff ....015a                   '....Z.'\n"
              ")");
}
