// Splitting a gathered line into fields from the commas noted while it was
// gathered: the '$', carriage return and checksum left out, the text after
// the last comma, the 32-field limit, and the missing fields that read as
// empty. Checked against a plain splitter written here on strings.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nmea_test_support.h"

using nmea_test::fresh_reader;

namespace {

// What the split must give: the line without its '$', carriage return and
// "*hh", cut at every comma; the text after the last comma is a field only
// when it is not empty; at most 32 fields.
std::vector<std::string> plain_split(std::string line) {
    if (!line.empty() && line[0] == '$') line.erase(0, 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 3 && line[line.size() - 3] == '*') line.resize(line.size() - 3);
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c != ',') {
            field += c;
            continue;
        }
        fields.push_back(field);
        field.clear();
    }
    if (!field.empty()) fields.push_back(field);
    if (fields.size() > NMEA_MAX_FIELDS) fields.resize(NMEA_MAX_FIELDS);
    return fields;
}

// Gathers `line` (no line feed: it stays in the buffer) in chunks of
// `chunk` bytes, through the SSE2 or the portable gathering, and splits it.
void expect_split(const std::string& line, size_t chunk, bool portable) {
    SCOPED_TRACE("\"" + line + "\", chunks of " + std::to_string(chunk) +
                 (portable ? ", portable" : ""));
    ASSERT_LE(line.size(), static_cast<size_t>(NMEA_MAX_SIZE));
    NmeaReaderState reader = fresh_reader();
    for (size_t pos = 0; pos < line.size(); pos += chunk) {
        size_t n = std::min(chunk, line.size() - pos);
        if (portable)
            nmea_reader_feed_portable(&reader, line.data() + pos, n);
        else
            nmea_reader_feed(&reader, line.data() + pos, n);
    }
    NmeaFields fields;
    nmea_split_fields(&reader, &fields);

    std::vector<std::string> expected = plain_split(line);
    ASSERT_EQ(static_cast<int>(expected.size()), fields.count);
    for (int n = 0; n < fields.count; ++n) {
        NmeaField f = nmea_field(&fields, n);
        ASSERT_LE(f.begin, f.end) << "field " << n;
        EXPECT_EQ(expected[static_cast<size_t>(n)], std::string(f.begin, f.end)) << "field " << n;
        // A present empty field points at the comma that ends it.
        if (f.begin == f.end) {
            EXPECT_EQ(',', *f.begin) << "field " << n;
        }
    }
    for (int n = fields.count; n < NMEA_MAX_FIELDS; ++n) {
        NmeaField f = nmea_field(&fields, n);
        EXPECT_EQ(f.begin, f.end) << "missing field " << n;
        EXPECT_EQ('\0', *f.begin) << "missing field " << n;
    }
}

void expect_split_every_way(const std::string& line) {
    for (bool portable : {false, true}) {
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{200}})
            expect_split(line, chunk, portable);
    }
}

TEST(nmea_split, forms) {
    const char* lines[] = {
        "",
        "GPGGA",
        "GPGGA,",
        "GPGGA,,",
        ",a",
        "a,,b",
        "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A*25\r",
        "$GPGGA,,,,,,0,,,,,,,,*66",
        "$GPRMC,,V,,,,,,,,,,N*53\r",
        // Commas in the checksum's place are not the line's.
        "$GPXXX,a,b*,,",
        "$GPXXX,a,b*,,\r",
        "$GPXXX,a,*,,",
        "*,,",
        // A '*' elsewhere is text.
        "$GPXXX,a*b,c",
        "$",
        "$,",
    };
    for (const char* line : lines) expect_split_every_way(line);
}

TEST(nmea_split, at_most_32_fields) {
    std::string line = "$GPGSA,A,3,04,,,,,,,,,,,,2.5,1.3,2.1";
    for (int i = 0; i < 30; ++i) line += ",9";
    expect_split_every_way(line);
    // Nothing but commas: 199 of them, and every field is empty.
    expect_split_every_way(std::string(NMEA_MAX_SIZE - 1, ','));
    expect_split_every_way("$" + std::string(NMEA_MAX_SIZE - 4, ',') + "*00");
    // A full buffer with exactly 31 commas: the last field runs to its end.
    std::string full(NMEA_MAX_SIZE, 'x');
    for (int i = 0; i < 31; ++i) full[static_cast<size_t>(i * 6 + 3)] = ',';
    expect_split_every_way(full);
}

// Random lines of every length the buffer holds, dense with commas and
// checksum marks, so that commas fall at every position of a block.
TEST(nmea_split, random_lines) {
    std::mt19937 random(32);
    const char alphabet[] = {',', ',', ',', '5', 'A', '*', '$', '\r'};
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
    for (int i = 0; i < 1500; ++i) {
        size_t length = static_cast<size_t>(i) % (NMEA_MAX_SIZE + 1);
        std::string line(length, ' ');
        for (char& c : line) c = alphabet[pick(random)];
        expect_split(line, 1 + static_cast<size_t>(i) % 40, i % 2 == 1);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
