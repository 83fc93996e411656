// The SSE2 splitter against the portable one: commas at every position of a
// 16-byte block, lines ending at every block position, blocks that pass the
// field limit, and loads past the line's end that must be ignored.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

#include "nmea_reader.h"

namespace {

#ifdef __SSE2__
// Both splitters on `line`, placed at `offset` in a buffer as big as the
// reader's; the SSE2 one may read up to the buffer's end, as in the reader,
// or only up to the line's end, as in nmea_split_fields.
void expect_same_split(const std::string& line, size_t offset) {
    char buffer[NMEA_MAX_SIZE];
    // Commas after the line must not become fields.
    memset(buffer, ',', sizeof buffer);
    ASSERT_LE(offset + line.size(), sizeof buffer);
    memcpy(buffer + offset, line.data(), line.size());
    const char* start = buffer + offset;
    const char* end = start + line.size();

    NmeaFields expected;
    nmea_split_fields_portable(start, end, &expected);
    const char* readable_ends[] = {end, buffer + sizeof buffer};
    for (const char* readable : readable_ends) {
        SCOPED_TRACE(readable == end ? "readable to the line's end"
                                     : "readable to the buffer's end");
        NmeaFields actual;
        nmea_split_fields_sse2(start, end, readable, &actual);
        ASSERT_EQ(expected.count, actual.count);
        ASSERT_LE(actual.count, NMEA_MAX_FIELDS);
        for (int i = 0; i < actual.count; ++i) {
            ASSERT_EQ(expected.field[i].begin, actual.field[i].begin) << "field " << i;
            ASSERT_EQ(expected.field[i].end, actual.field[i].end) << "field " << i;
        }
    }
}

TEST(nmea_split, sse2_and_portable_agree) {
    // One comma at each position, in lines ending at each block position.
    for (size_t length = 0; length <= 40; ++length) {
        for (size_t comma = 0; comma < length; ++comma) {
            std::string line(length, 'x');
            line[comma] = ',';
            SCOPED_TRACE("length " + std::to_string(length) + ", comma at " +
                         std::to_string(comma));
            for (size_t offset : {0, 1, 7, 15}) expect_same_split(line, offset);
        }
    }
    // A comma every k bytes: up to sixteen fields a block, and far past the
    // limit of 32 (a comma in every byte gives 199 of them).
    for (size_t k = 1; k <= 17; ++k) {
        for (size_t length : {31, 32, 33, 64, 150, 199}) {
            std::string line(length, 'd');
            for (size_t i = 0; i < length; i += k) line[i] = ',';
            SCOPED_TRACE("comma every " + std::to_string(k) + ", length " + std::to_string(length));
            expect_same_split(line, 0);
            expect_same_split(line, 1);
        }
    }
    // Random lines of every length the buffer holds.
    std::mt19937 random(16);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int i = 0; i < 5000; ++i) {
        size_t length = static_cast<size_t>(i) % (NMEA_MAX_SIZE + 1);
        std::string line(length, '0');
        for (char& c : line) c = pick(random) == 0 ? ',' : '5';
        SCOPED_TRACE(line);
        expect_same_split(line, 0);
    }
}
#else
TEST(nmea_split, sse2_and_portable_agree) {
    GTEST_SKIP() << "built without SSE2: only the portable splitter exists";
}
#endif

TEST(nmea_split, portable_splitter_keeps_at_most_32_fields) {
    std::string line;
    for (int i = 0; i < 40; ++i) line += "f,";
    NmeaFields fields;
    nmea_split_fields_portable(line.data(), line.data() + line.size(), &fields);
    ASSERT_EQ(NMEA_MAX_FIELDS, fields.count);
    EXPECT_EQ(line.data() + 62, fields.field[31].begin);
    EXPECT_EQ(line.data() + 63, fields.field[31].end);
}

}  // namespace
