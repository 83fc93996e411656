// Gathering bytes into lines: the 200-character line, the discard rules and
// independence from how the port happened to cut the stream into chunks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nmea_test_support.h"

using nmea_test::feed;
using nmea_test::fresh_reader;

namespace {

const std::string kRmcHead = "$GPRMC,141530.25,A,5230.500,N,01322.250,E,010.0,090.0,150611,,,A";
// Handled, this line sets the time stamp to 2011-06-15 14:15:31 UTC.
const std::string kNextLine =
    "$GPRMC,141531.00,A,5230.600,N,01322.350,E,010.0,090.0,150611,,,A*6B\r\n";
constexpr int64_t kNextLineTime = 1308147331000;

// The worked RMC line padded with a trailing field to `total` characters,
// its line feed (and carriage return, if asked) included.
std::string rmc_of_length(size_t total, bool crlf) {
    std::string end = crlf ? "\r\n" : "\n";
    std::string line = kRmcHead + ",";
    line += std::string(total - line.size() - end.size(), 'x');
    return line + end;
}

struct LengthCase {
    const char* name;
    size_t total;
    bool crlf;
    bool handled;
};

TEST(nmea_gather, line_length_boundaries) {
    const LengthCase cases[] = {
        {"200 with LF", 200, false, true},
        {"200 with CRLF", 200, true, true},
        {"199", 199, false, true},
        {"201: line feed finds the buffer full", 201, false, false},
        {"202", 202, false, false},
        {"203", 203, false, false},
        {"more than two buffers", 450, false, false},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        NmeaReaderState reader = fresh_reader();
        std::string line = rmc_of_length(c.total, c.crlf);
        ASSERT_EQ(c.total, line.size());
        feed(&reader, line);
        EXPECT_EQ(c.handled, reader.location.flags != 0);
        EXPECT_EQ(c.handled ? 1308147330250 : 0, reader.location.timestamp);
        // Whatever happened to the long line, the next one is a line of its own.
        feed(&reader, kNextLine);
        EXPECT_EQ(kNextLineTime, reader.location.timestamp);
        EXPECT_EQ(0, reader.discarding);
        EXPECT_EQ(0, reader.sentence_len);
    }
}

TEST(nmea_gather, nine_characters_are_examined_a_four_character_address_is_not) {
    NmeaReaderState reader = fresh_reader();
    feed(&reader, "$GPGSA,A,3,04,32,,,,,,,,,,,2.5,1.3,2.1*39\n");
    ASSERT_EQ(0x10000001u, reader.satellites.used_in_fix_mask);
    // Nine characters are examined: this GSA has fix type '2' and no PRN.
    feed(&reader, "GPGSA,,2\n");
    EXPECT_EQ(0u, reader.satellites.used_in_fix_mask);

    feed(&reader, "$GPGSA,A,3,04,32,,,,,,,,,,,2.5,1.3,2.1*39\n");
    // An address of four characters is no address.
    feed(&reader, "$PGSA,A,3,05,,,,,,,,,,,,9.5,1.3,2.1\n");
    EXPECT_EQ(0x10000001u, reader.satellites.used_in_fix_mask);
    EXPECT_EQ(2.5f, reader.location.accuracy);
}

// Text that exercises every gathering path: real output, blank and short
// lines, lines too long by one and by many characters, a lone carriage return.
std::string mixed_stream() {
    std::string text = nmea_test::capture("garmin48.nmea");
    text += "\n\r\n$GP\n";
    text += rmc_of_length(201, false) + kNextLine;
    text += rmc_of_length(200, true) + kNextLine;
    text += rmc_of_length(333, false) + kNextLine;
    text += nmea_test::capture("quectel-eg25-g.nmea").substr(0, 5000);
    return text;
}

TEST(nmea_gather, chunk_splits_do_not_change_the_result) {
    struct Input {
        const char* name;
        std::string text;
    };
    const Input inputs[] = {
        {"mixed stream", mixed_stream()},
        {"ublox capture", nmea_test::capture("ublox-zed-f9p-nmea.nmea")},
        {"built-in track", nmea_test::read_text(CORVANE_BUILTIN_TRACK)},
    };
    const size_t max_chunks[] = {1, 3, 64, 512, 4096};
    for (const Input& input : inputs) {
        for (size_t max_chunk : max_chunks) {
            SCOPED_TRACE(std::string(input.name) + ", chunks up to " + std::to_string(max_chunk));
            ASSERT_FALSE(input.text.empty());
            // The reference takes one byte at a time; both are compared at
            // every chunk boundary, so a difference shows where it arose.
            NmeaReaderState reference = fresh_reader();
            NmeaReaderState chunked = fresh_reader();
            std::mt19937 random(static_cast<unsigned>(max_chunk));
            std::uniform_int_distribution<size_t> size_of(1, max_chunk);
            size_t pos = 0;
            while (pos < input.text.size()) {
                size_t n = std::min(size_of(random), input.text.size() - pos);
                nmea_reader_feed(&chunked, input.text.data() + pos, n);
                for (size_t i = 0; i < n; ++i)
                    nmea_reader_feed(&reference, &input.text[pos + i], 1);
                pos += n;
                SCOPED_TRACE("after byte " + std::to_string(pos));
                nmea_test::expect_same_state(reference, chunked);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// Lines of every length from 1 to 205 characters: short ones are cut from a
// GSA line (so each length leaves a different mask), long ones are the RMC
// line padded, up to and past the buffer's 200 characters.
std::string lines_of_every_length() {
    const std::string gsa = "$GPGSA,A,3,04,05,09,12,24,32,01,02,03,06,07,08,2.5,1.3,2.1";
    std::string text;
    for (size_t length = 1; length <= 205; ++length) {
        if (length < 70)
            text += gsa.substr(0, std::min(length - 1, gsa.size())) + "\n";
        else
            text += rmc_of_length(length, length % 2 == 0);
    }
    return text;
}

// Lines of every length from 1 to 205 characters made of commas and
// letters, from one comma in a few to nothing but commas, so that a block
// holds every count of commas from none to sixteen.
std::string lines_of_commas() {
    std::mt19937 random(205);
    std::string text;
    for (size_t length = 1; length <= 205; ++length) {
        std::bernoulli_distribution is_comma(static_cast<double>(length % 8) / 7);
        for (size_t i = 1; i < length; ++i) text += is_comma(random) ? ',' : 'a';
        text += '\n';
    }
    return text;
}

// The SSE2 gathering copies and searches sixteen bytes at a time, notes the
// commas eight bytes at a time, and falls back to byte steps near a chunk's
// end and near a full buffer. Every line feed and comma at every position
// of a block, and every chunk end, must give what the portable gathering
// gives, after every chunk.
TEST(nmea_gather, sse2_and_portable_gathering_agree) {
    struct Input {
        const char* name;
        std::string text;
        size_t max_chunk;
    };
    // Every chunk size up to 40 on the lines of every length puts a line
    // feed at every block position and a chunk end at every line position;
    // the mixed stream adds overlong lines and real output.
    const Input inputs[] = {
        {"lines of every length", lines_of_every_length(), 40},
        {"lines of commas", lines_of_commas(), 40},
        {"mixed stream", mixed_stream(), 3},
    };
    for (const Input& input : inputs) {
        std::vector<size_t> chunks = {512};
        for (size_t chunk = 1; chunk <= input.max_chunk; ++chunk) chunks.push_back(chunk);
        for (size_t chunk : chunks) {
            SCOPED_TRACE(std::string(input.name) + ", chunks of " + std::to_string(chunk));
            NmeaReaderState simd = fresh_reader();
            NmeaReaderState portable = fresh_reader();
            for (size_t pos = 0; pos < input.text.size(); pos += chunk) {
                size_t n = std::min(chunk, input.text.size() - pos);
                nmea_reader_feed(&simd, input.text.data() + pos, n);
                nmea_reader_feed_portable(&portable, input.text.data() + pos, n);
                nmea_test::expect_same_state(portable, simd);
                if (::testing::Test::HasFailure()) {
                    ADD_FAILURE() << "after byte " << pos + n;
                    return;
                }
            }
        }
    }
}

TEST(nmea_gather, empty_feed_changes_nothing) {
    NmeaReaderState reader = fresh_reader();
    feed(&reader, "$GPRMC,141530.25,A,5230.5");
    NmeaReaderState before = reader;
    nmea_reader_feed(&reader, "", 0);
    nmea_test::expect_same_state(before, reader);
}

}  // namespace
