// Number conversions and the arithmetic UTC time stamp.
#include "nmea_number.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "nmea_reader.h"
#include "nmea_test_support.h"

namespace {

double str2float_of(const std::string& s) {
    return str2float(s.data(), s.data() + s.size());
}

int digits_of(const std::string& s) {
    return digits_to_int(NmeaField{s.data(), s.data() + s.size()});
}

// What the conversion must match: strtod of the field alone.
double strtod_of(const std::string& s) {
    return strtod(s.c_str(), nullptr);
}

bool same_double(double a, double b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST(nmea_number, str2float_forms) {
    struct Case {
        const char* field;
        double expected;
    };
    const Case cases[] = {
        {"", -1.0},
        {"12.5", 12.5},
        {"-3", -3.0},
        {"+3", 3.0},
        {" 7.25", 7.25},
        {"1e3", 1000.0},
        {"1.5E-2", 0.015},
        {"0x10", 16.0},
        {"12.5M", 12.5},
        {"abc", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"123456789012345", 123456789012345.0},
        {"1234567890123456", 0.0},
        {"0.0000000000001", 1e-13},
        {"0.00000000000001", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.field + "\"");
        EXPECT_EQ(c.expected, str2float_of(c.field));
    }
    EXPECT_TRUE(same_double(-0.0, str2float_of("-0.000")));
}

// Every field form the receivers send goes through the fast path; it must
// give strtod's double bit for bit, and forms it does not take must be left
// to strtod.
TEST(nmea_number, fast_path_matches_strtod) {
    std::mt19937 random(20260314);
    std::uniform_int_distribution<int> digit(0, 9), length(0, 14), coin(0, 3);
    int fast = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        if (coin(random) == 0) s += coin(random) ? '-' : '+';
        int whole = length(random);
        for (int d = 0; d < whole; ++d) s += static_cast<char>('0' + digit(random));
        if (coin(random)) {
            s += '.';
            while (static_cast<int>(s.size()) < 15 && coin(random))
                s += static_cast<char>('0' + digit(random));
        }
        if (s.size() > 15) s.resize(15);
        double value;
        if (nmea_plain_decimal(s.data(), s.data() + s.size(), &value)) {
            ++fast;
            ASSERT_TRUE(same_double(strtod_of(s), value)) << s;
        }
        ASSERT_TRUE(same_double(strtod_of(s), str2float_of(s)) || s.empty()) << s;
    }
    EXPECT_GT(fast, 100000);

    // And every field of every capture.
    for (const std::string& name : nmea_test::capture_names()) {
        SCOPED_TRACE(name);
        std::string text = nmea_test::capture(name);
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '*') continue;
            std::string field = text.substr(start, i - start);
            start = i + 1;
            if (field.empty() || field.size() > 15) continue;
            ASSERT_TRUE(same_double(strtod_of(field), str2float_of(field))) << field;
        }
    }
}

TEST(nmea_number, digits_to_int_forms) {
    struct Case {
        const char* field;
        int expected;
    };
    const Case cases[] = {
        {"", -1},           {"0", 0},
        {"07", 7},          {"123", 123},
        {"-1", -1},         {"+1", -1},
        {" 1", -1},         {"1 ", -1},
        {"1.0", -1},        {"2147483647", 2147483647},
        {"2147483648", -1}, {"99999999999999999999", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.field + "\"");
        EXPECT_EQ(c.expected, digits_of(c.field));
    }
}

// The reader's short path converts fields of one to four characters four
// bytes at a time and must give what str2float and digits_to_int give, for
// every such field of digits, signs, points and the bytes next to the digits
// ('/', ':', 0x80 | '0'), whatever follows the field in the buffer.
TEST(nmea_number, short_path_matches_str2float_and_digits_to_int) {
    const std::string alphabet = std::string("0159/:.-+ \xb0\xff", 12) + std::string(1, '\0');
    const std::string after[] = {"", "9", "99", "999", ",", "\xff\xff\xff"};
    // Every field of up to four characters, and a few longer ones.
    std::vector<std::string> fields = {"", "12345", "00000", "1234.", "99999999"};
    for (size_t length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& f : fields) {
            if (f.size() != length - 1) continue;
            for (char c : alphabet) longer.push_back(f + c);
        }
        fields.insert(fields.end(), longer.begin(), longer.end());
    }
    for (const std::string& text : fields) {
        for (const std::string& tail : after) {
            // The field and its tail, then room for the four-byte load.
            std::string buffer = text + tail + std::string(NMEA_FIELD_READ, '7');
            NmeaLineField field =
                nmea_line_field_for_tests(buffer.data(), buffer.data() + text.size());
            ASSERT_TRUE(same_double(str2float(field), nmea_line_float(field)))
                << "\"" << text << "\" then \"" << tail << "\"";
            ASSERT_EQ(digits_to_int(field), nmea_line_int(field))
                << "\"" << text << "\" then \"" << tail << "\"";
        }
    }
}

// Exactly NMEA_FIELD_READ readable bytes, the last ones of a page whose
// successor cannot be read: a load past them faults in every build (and
// ASan would name it too). The text is copied to the start.
class PromisedBytes {
  public:
    explicit PromisedBytes(const std::string& text) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        void* map =
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        map_ = static_cast<char*>(map);
        size_ = 2 * page;
        mprotect(map_ + page, page, PROT_NONE);
        begin_ = map_ + page - NMEA_FIELD_READ;
        memset(begin_, '7', NMEA_FIELD_READ);
        memcpy(begin_, text.data(), text.size());
        end_ = begin_ + text.size();
    }
    ~PromisedBytes() {
        if (map_) munmap(map_, size_);
    }
    PromisedBytes(const PromisedBytes&) = delete;
    PromisedBytes& operator=(const PromisedBytes&) = delete;
    bool ok() const { return map_ != nullptr; }
    NmeaLineField field() const { return nmea_line_field_for_tests(begin_, end_); }

  private:
    char* map_ = nullptr;
    size_t size_ = 0;
    char* begin_ = nullptr;
    char* end_ = nullptr;
};

// The conversions that load past a field's end promise to load no more
// than NMEA_FIELD_READ bytes from its start; each row gives a field whose
// form reaches their furthest load, with exactly that many bytes readable.
TEST(nmea_number, loads_stay_within_the_promised_bytes) {
    struct Case {
        const char* name;
        const char* text;
        double expected;
        double (*convert)(NmeaLineField);
    };
    const Case cases[] = {
        {"eight whole digits, six after the point", "12345678.123456", 123456 + 78.123456 / 60,
         nmea_line_degrees},
        {"eight whole digits, one after the point", "12345678.1", 123456 + 78.1 / 60,
         nmea_line_degrees},
        {"one whole digit, eight after the point", "1.12345678", 1.12345678 / 60,
         nmea_line_degrees},
        {"four digits", "1234", 1234, nmea_line_float},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromisedBytes bytes(c.text);
        ASSERT_TRUE(bytes.ok());
        EXPECT_DOUBLE_EQ(c.expected, c.convert(bytes.field()));
    }
    // The reader's own entry point, with each field given exactly the promised bytes.
    PromisedBytes latitude("00004807.038"), longitude("00001131.5");
    ASSERT_TRUE(latitude.ok() && longitude.ok());
    NmeaReaderState reader = nmea_test::fresh_reader();
    ASSERT_EQ(0,
              nmea_reader_update_latlong(&reader, latitude.field(), 'N', longitude.field(), 'W'));
    EXPECT_DOUBLE_EQ(48 + 7.038 / 60, reader.location.latitude);
    EXPECT_DOUBLE_EQ(-(11 + 31.5 / 60), reader.location.longitude);
}

TEST(nmea_number, convert_from_hhmm_forms) {
    struct Case {
        const char* field;
        double expected;
    };
    const Case cases[] = {
        {"4807.038", 48 + 7.038 / 60},
        {"01131.000", 11 + 31.0 / 60},
        {"17030.00668", 170 + 30.00668 / 60},
        {"0000.0000", 0.0},
        {"", -1.0 / 60},
        {"1234567890123456", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.field + "\"");
        EXPECT_DOUBLE_EQ(c.expected, convert_from_hhmm(c.field, c.field + strlen(c.field)));
    }
}

// Whole degrees are cut through an integer where that is exact; elsewhere
// (zero, negative, huge or not finite) through floor and trunc. Either way
// the double is the one the plain formula gives.
TEST(nmea_number, convert_from_hhmm_matches_the_formula) {
    auto formula = [](const std::string& s) {
        double v = str2float_of(s);
        double d = trunc(floor(v) / 100);
        return d + (v - 100 * d) / 60;
    };
    std::vector<std::string> fields = {"0",
                                       "-0",
                                       "0.5",
                                       "99.99999",
                                       "100",
                                       "-4721.7",
                                       "4721.72000",
                                       "17959.999",
                                       "1e14",
                                       "1e15",
                                       "1e300",
                                       "-1e300",
                                       "nan",
                                       "inf",
                                       "-inf",
                                       "999999999999999",
                                       "123456789012.34"};
    std::mt19937 random(4721);
    std::uniform_int_distribution<int> digit(0, 9), length(1, 12);
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        for (int d = length(random); d > 0; --d) s += static_cast<char>('0' + digit(random));
        if (digit(random) < 7) s.insert(s.size() / 2, ".");
        fields.push_back(s);
    }
    for (const std::string& s : fields) {
        double got = convert_from_hhmm(s.data(), s.data() + s.size());
        double want = formula(s);
        ASSERT_TRUE(same_double(want, got) || (isnan(want) && isnan(got))) << s;
    }
}

// Positions in the reader's line convert digits.digits eight digits at a
// time; every other form goes the long way. Both give convert_from_hhmm's
// double, whatever follows the field in the buffer.
TEST(nmea_number, line_degrees_match_convert_from_hhmm) {
    std::vector<std::string> fields = {"4807.038",
                                       "01131.000",
                                       "4721.72000",
                                       "17518.8938",
                                       "0000.0000",
                                       "9000.00000000",
                                       "1.5",
                                       "12345678.1234567",
                                       "1234567.1234567",
                                       "123456789.1",
                                       "1.123456789",
                                       "12345678.12345678",
                                       ".5",
                                       "5.",
                                       "5",
                                       "-4807.038",
                                       "+4807.038",
                                       "4807.0a8",
                                       "48.07.03",
                                       "4807,038",
                                       "4807.03 ",
                                       " 4807.03",
                                       "4807.038e1",
                                       "",
                                       "."};
    std::mt19937 random(8);
    std::uniform_int_distribution<int> digit('0', '9');
    for (int i = 0; i < 3000; ++i) {
        std::string field(1 + static_cast<size_t>(i) % 17, '0');
        for (char& c : field) c = static_cast<char>(digit(random));
        field[static_cast<size_t>(i / 17) % field.size()] = '.';
        fields.push_back(field);
    }
    const std::string tails[] = {"", ",N,", "9999999999999999", ".", "\xff"};
    for (const std::string& text : fields) {
        for (const std::string& tail : tails) {
            std::string buffer = text + tail + std::string(NMEA_FIELD_READ, '7');
            NmeaLineField field =
                nmea_line_field_for_tests(buffer.data(), buffer.data() + text.size());
            ASSERT_TRUE(
                same_double(convert_from_hhmm(field.begin, field.end), nmea_line_degrees(field)))
                << "\"" << text << "\" then \"" << tail << "\"";
        }
    }
}

TEST(nmea_number, time_stamp_counts_days_like_the_calendar) {
    const std::string noon = "120000";
    const NmeaField time_of_day{noon.data(), noon.data() + noon.size()};
    // The count holds from 1969 on; receivers send no earlier dates. One
    // reader throughout: the day count it keeps must follow every new date.
    NmeaReaderState reader = nmea_test::fresh_reader();
    for (int year = 1969; year <= 2110; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 28; day += 9) {
                reader.date_year = year;
                reader.date_month = month;
                reader.date_day = day;
                ASSERT_EQ(0, nmea_reader_update_time(&reader, time_of_day));
                int64_t expected =
                    nmea_test::days_since_epoch(year, month, day) * 86400000 + 43200000;
                ASSERT_EQ(expected, reader.location.timestamp)
                    << year << "-" << month << "-" << day;
            }
        }
    }
    struct Known {
        int year, month, day;
        int64_t days;
    };
    for (const Known& k :
         {Known{1970, 1, 1, 0}, Known{2000, 3, 1, 11017}, Known{2011, 6, 15, 15140}}) {
        NmeaReaderState reader = nmea_test::fresh_reader();
        reader.date_year = k.year;
        reader.date_month = k.month;
        reader.date_day = k.day;
        const std::string midnight = "000000";
        nmea_reader_update_time(&reader, NmeaField{midnight.data(), midnight.data() + 6});
        EXPECT_EQ(k.days * 86400000, reader.location.timestamp);
    }
}

TEST(nmea_number, time_stamp_needs_a_date_and_six_characters) {
    NmeaReaderState reader = nmea_test::fresh_reader();
    const std::string t = "141530";
    EXPECT_EQ(-1, nmea_reader_update_time(&reader, NmeaField{t.data(), t.data() + 6}));
    reader.date_year = 2011;
    reader.date_month = 6;
    reader.date_day = 15;
    EXPECT_EQ(-1, nmea_reader_update_time(&reader, NmeaField{t.data(), t.data() + 5}));
    EXPECT_EQ(0, reader.location.timestamp);
}

}  // namespace
