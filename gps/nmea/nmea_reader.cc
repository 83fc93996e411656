// Gathering lines, splitting them into fields and updating the location and
// satellite records from the seven sentence types the modem emits.
#include "nmea_reader.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "nmea_internal.h"
#include "nmea_number.h"
#include "nmea_wide.h"

namespace {

// Shortest line examined, its line feed included.
constexpr int kMinSentence = 9;
// Shortest address field (talker and type).
constexpr long kMinAddress = 5;
// A dilution of precision of 99.99 stands for "no value".
constexpr double kNoDop = 99.99;

// Days in a common year before each month, January first.
constexpr int m_to_d[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

inline long field_len(NmeaField f) {
    return f.end - f.begin;
}
inline bool non_empty(NmeaField f) {
    return f.begin != f.end;
}
inline char first_char(NmeaField f) {
    return *f.begin;
}

inline bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// Courses, speeds, altitudes and dilutions come with a decimal point: they go
// straight to str2float, past the short path for whole numbers.
void set_bearing(NmeaReaderState* r, NmeaField course) {
    if (!non_empty(course)) return;
    r->location.flags |= GPS_LOCATION_HAS_BEARING;
    r->location.bearing = static_cast<float>(str2float(course));
}

void set_speed_from_knots(NmeaReaderState* r, NmeaField knots) {
    if (!non_empty(knots)) return;
    r->location.flags |= GPS_LOCATION_HAS_SPEED;
    // Knots to km/h, then km/h to m/s, in this order and in double.
    r->location.speed = static_cast<float>(str2float(knots) * 1.852 / 3.6);
}

// $GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47
void handle_gga(NmeaReaderState* r, const NmeaFields* f) {
    if (static_cast<signed char>(first_char(nmea_field(f, 6))) <= '0' || r->date_year < 0) return;
    nmea_reader_update_latlong(r, nmea_field(f, 2), first_char(nmea_field(f, 3)), nmea_field(f, 4),
                               first_char(nmea_field(f, 5)));
    NmeaField altitude = nmea_field(f, 9);
    if (non_empty(altitude)) {
        r->location.flags |= GPS_LOCATION_HAS_ALTITUDE;
        r->location.altitude = str2float(altitude);
    }
}

// $GPGLL,4916.45,N,12311.12,W,225444,A,*1D
void handle_gll(NmeaReaderState* r, const NmeaFields* f) {
    if (first_char(nmea_field(f, 6)) != 'A' || r->date_year < 0) return;
    nmea_reader_update_latlong(r, nmea_field(f, 1), first_char(nmea_field(f, 2)), nmea_field(f, 3),
                               first_char(nmea_field(f, 4)));
}

// One satellite of a GSV line from its four fields, which begin at field
// `first`: number, elevation, azimuth and signal.
inline void convert_satellite(const NmeaFields* f, int first, GpsSvInfo* sv) {
    sv->prn = nmea_line_int(nmea_field(f, first));
    sv->elevation = static_cast<float>(nmea_line_float(nmea_field(f, first + 1)));
    sv->azimuth = static_cast<float>(nmea_line_float(nmea_field(f, first + 2)));
    sv->snr = static_cast<float>(nmea_line_float(nmea_field(f, first + 3)));
}

// $GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39
template <bool kSimd>
void handle_gsa(NmeaReaderState* r, const NmeaFields* f) {
    char fix_type = first_char(nmea_field(f, 2));
    if (fix_type == '1' || fix_type == '\0') return;
    NmeaField pdop_field = nmea_field(f, 15);
    if (non_empty(pdop_field)) {
        double pdop = str2float(pdop_field);
        r->location.accuracy = static_cast<float>(pdop);
        if (pdop != kNoDop) r->location.flags |= GPS_LOCATION_HAS_ACCURACY;
    }
    // The satellites used, fields 3 to 14, converted four at a time.
    int32_t prns[12];
    for (int group = 0; group < 3; ++group) {
        int first = 3 + 4 * group;
#ifdef __SSE2__
        __m128i values;
        if (kSimd && four_short_numbers_sse2(f, first, &values)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(prns + 4 * static_cast<ptrdiff_t>(group)),
                             values);
            continue;
        }
#endif
        for (int k = 0; k < 4; ++k) prns[4 * group + k] = nmea_line_int(nmea_field(f, first + k));
    }
    uint32_t mask = 0;
    for (int prn : prns) {
        if (prn < 1) continue;
        // PRN 1 is the top bit, PRN 32 the bottom one; higher PRNs wrap.
        mask |= 1u << ((32 - prn % 32) % 32);
        r->satellites_changed = 1;
    }
    r->satellites.used_in_fix_mask = mask;
}

// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74
template <bool kSimd>
void handle_gsv(NmeaReaderState* r, const NmeaFields* f) {
    int in_view = nmea_line_int(nmea_field(f, 3));
    if (in_view < 1) return;
    int message = nmea_line_int(nmea_field(f, 2));
    int message_count = nmea_line_int(nmea_field(f, 1));
    GpsSvStatus* svs = &r->satellites;
    if (message == 1) {
        svs->num_svs = 0;
        r->satellites_changed = 0;
    }
    // Satellites beyond the list's capacity are dropped; the cycle itself
    // still completes, so the ones kept are reported.
    int n = svs->num_svs;  // kept in a register: the stores below may alias it
    for (int g = 0; g < 4 && n < in_view && n < GPS_MAX_SVS; ++g, ++n) {
        GpsSvInfo* sv = &svs->sv_list[n];
        int first = 4 + 4 * g;
#ifdef __SSE2__
        if (kSimd && convert_satellite_sse2(f, first, sv)) continue;
#endif
        convert_satellite(f, first, sv);
    }
    svs->num_svs = n;
    if (message == message_count) r->satellites_changed = 1;
}

// $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
void handle_rmc(NmeaReaderState* r, const NmeaFields* f) {
    if (first_char(nmea_field(f, 2)) != 'A') return;
    NmeaField date = nmea_field(f, 9);
    if (field_len(date) == 6) {
        int day = nmea_two_digits(date.begin);
        int month = nmea_two_digits(date.begin + 2);
        int year = nmea_two_digits(date.begin + 4);
        if (day >= 0 && month >= 0 && year >= 0) {
            r->date_year = 2000 + year;
            r->date_month = month;
            r->date_day = day;
            nmea_reader_update_time(r, nmea_field(f, 1));
        }
    }
    nmea_reader_update_latlong(r, nmea_field(f, 3), first_char(nmea_field(f, 4)), nmea_field(f, 5),
                               first_char(nmea_field(f, 6)));
    set_bearing(r, nmea_field(f, 8));
    set_speed_from_knots(r, nmea_field(f, 7));
}

// $GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A*25
void handle_vtg(NmeaReaderState* r, const NmeaFields* f) {
    char mode = first_char(nmea_field(f, 9));
    if (mode == 'N' || mode == '\0') return;
    set_bearing(r, nmea_field(f, 1));
    set_speed_from_knots(r, nmea_field(f, 5));
}

int digits_or_minus_one(const char* p, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (!is_digit(p[i])) return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// $GPZDA,201530.00,04,07,2002,00,00*60
void handle_zda(NmeaReaderState* r, const NmeaFields* f) {
    NmeaField time_of_day = nmea_field(f, 1);
    NmeaField day = nmea_field(f, 2);
    NmeaField month = nmea_field(f, 3);
    NmeaField year = nmea_field(f, 4);
    if (first_char(year) == '\0' || first_char(time_of_day) == '\0') return;
    if (field_len(day) >= 2 && field_len(month) >= 2 && field_len(year) >= 4) {
        r->date_day = digits_or_minus_one(day.begin, 2);
        r->date_month = digits_or_minus_one(month.begin, 2);
        r->date_year = digits_or_minus_one(year.begin, 4);
    }
    nmea_reader_update_time(r, time_of_day);
}

// Days from 1970-01-01 to a date, the month and day as received.
int64_t days_since_1970(int32_t date_year, int32_t date_month, int32_t date_day) {
    // Month 0 is December of the year before, month 13 January of the next.
    int month = date_month - 1;
    int64_t year = date_year + month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        year -= 1;
    }
    // Leap days are counted up to the year's end only from March on.
    int64_t leap_year = month < 2 ? year - 1 : year;
    return 365 * year + m_to_d[month] + date_day - 719051 + (leap_year - 1968) / 4 -
           (leap_year - 1900) / 100 + (leap_year - 1600) / 400;
}

// Milliseconds from the characters after "hhmmss." (at most three used).
int milliseconds_of(const char* p, long count) {
    switch (count) {
        case 0:
            return 0;
        case 1:
            return is_digit(p[0]) ? 100 * (p[0] - '0') : -100;
        case 2:
            return nmea_two_digits(p) >= 0 ? 10 * nmea_two_digits(p) : -10;
        default:
            return digits_or_minus_one(p, 3);
    }
}

}  // namespace

void nmea_reader_reset(NmeaReaderState* reader) {
    memset(reader, 0, sizeof(*reader));
    reader->location.size = sizeof(reader->location);
    reader->satellites.size = sizeof(reader->satellites);
    for (GpsSvInfo& sv : reader->satellites.sv_list) sv.size = sizeof(sv);
    reader->date_year = reader->date_month = reader->date_day = -1;
    reader->counted_year = -1;  // no day count yet
}

namespace {

// Gathering copies bytes into the line and notes each comma's place as it
// goes, so that splitting the line needs no second pass over its bytes.
//
// Copies src[from, n) after the line's first `sentence_len` + `from` bytes
// up to and including the first line feed, noting the commas copied. Gives
// the count of src's bytes now in the line and sets *line_feed when the last
// of them is one.
size_t gather_bytes(NmeaReaderState* r, size_t from, const char* src, size_t n, bool* line_feed) {
    char* dst = r->sentence + r->sentence_len;
    uint8_t* field_start = r->field_start;
    int commas = r->comma_count;
    // A comma at offset k in the line begins a field at k + 1.
    unsigned next_field = static_cast<unsigned>(r->sentence_len) + 1;
    *line_feed = false;
    size_t i = from;
    while (i < n) {
        char c = src[i];
        dst[i] = c;
        if (c == ',') field_start[++commas] = static_cast<uint8_t>(next_field + i);
        ++i;
        if (c == '\n') {
            *line_feed = true;
            break;
        }
    }
    r->comma_count = commas;
    return i;
}

size_t gather_portable(NmeaReaderState* r, const char* src, size_t n, bool* line_feed) {
    return gather_bytes(r, 0, src, n, line_feed);
}

#ifdef __SSE2__
// Sixteen bytes at a time as far as whole blocks fit, then byte by byte.
size_t gather_sse2(NmeaReaderState* r, const char* src, size_t n, bool* line_feed) {
    size_t i;
    if (nmea_gather_blocks_sse2(r, src, n, &i)) {
        *line_feed = true;
        return i;
    }
    // The last few bytes of the chunk or of the room.
    return gather_bytes(r, i, src, n, line_feed);
}
#endif

template <bool kSimd>
void nmea_reader_handle_sentence(NmeaReaderState* reader);

// Ends the line being gathered: nothing of it is kept.
inline void drop_line(NmeaReaderState* reader) {
    reader->sentence_len = 0;
    reader->comma_count = 0;
}

// kSimd: the SIMD paths of gathering and of the handlers, or the portable ones.
template <bool kSimd, size_t (*gather)(NmeaReaderState*, const char*, size_t, bool*)>
void feed(NmeaReaderState* reader, const char* data, size_t count) {
    const char* p = data;
    const char* const end = data + count;
    while (p < end) {
        if (reader->discarding) {
            const char* lf =
                static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!lf) return;
            reader->discarding = 0;
            p = lf + 1;
            continue;
        }
        size_t room = NMEA_MAX_SIZE - static_cast<size_t>(reader->sentence_len);
        if (room == 0) {
            // This byte finds the line too long: the line is dropped. When the
            // byte is the line feed itself, the line ends here and the next
            // one is a line of its own, kept like any other.
            drop_line(reader);
            reader->discarding = *p != '\n';
            ++p;
            continue;
        }
        size_t avail = static_cast<size_t>(end - p);
        bool line_feed;
        size_t take = gather(reader, p, avail < room ? avail : room, &line_feed);
        reader->sentence_len += static_cast<int32_t>(take);
        p += take;
        if (line_feed) {
            nmea_reader_handle_sentence<kSimd>(reader);
            drop_line(reader);
        }
    }
}

}  // namespace

void nmea_reader_feed(NmeaReaderState* reader, const char* data, size_t count) {
#ifdef __SSE2__
    feed<true, gather_sse2>(reader, data, count);
#else
    feed<false, gather_portable>(reader, data, count);
#endif
}

void nmea_reader_feed_portable(NmeaReaderState* reader, const char* data, size_t count) {
    feed<false, gather_portable>(reader, data, count);
}

void nmea_split_fields(NmeaReaderState* reader, NmeaFields* fields) {
    char* line = reader->sentence;
    uint8_t* start = reader->field_start;
    int first = 0;
    int end = reader->sentence_len;
    if (end > 0 && line[0] == '$') first = 1;
    if (end > first && line[end - 1] == '\n') --end;
    if (end > first && line[end - 1] == '\r') --end;
    // The checksum is not verified: the modem's serial link is local and
    // short, and a damaged line fails the field checks anyway.
    if (end - first >= 3 && line[end - 3] == '*') end -= 3;

    start[0] = static_cast<uint8_t>(first);
    // Commas in the checksum are not the line's.
    int commas = reader->comma_count;
    while (commas > 0 && start[commas] > end) --commas;
    // Every comma ends a field; the text after the last comma is a field
    // only when it is not empty. It ends where a comma after it would be.
    int present = commas;
    if (start[commas] < end) start[++present] = static_cast<uint8_t>(end + 1);
    int count = present < NMEA_MAX_FIELDS ? present : NMEA_MAX_FIELDS;

    // Fields past the count are empty, one after another from the byte
    // where the next field would begin, each on a zero byte: field
    // count + k starts at pad + k. Their starts fill the NMEA_MAX_FIELDS
    // slots after the count, eight a store; the zero bytes are the line
    // buffer's padding (nmea_wide.h).
    static_assert(NMEA_MAX_FIELDS + 1 + NMEA_MAX_FIELDS + 8 <= sizeof(NmeaReaderState::field_start),
                  "the padding's slots stay in the table");
    unsigned pad = start[count];
    memset(line + pad, 0, NMEA_MAX_FIELDS);
    uint64_t next_starts = (pad + 1) * kEveryByte + kByteNumbers;  // eight slots a store
#pragma GCC unroll 4
    for (int k = 1; k <= NMEA_MAX_FIELDS; k += 8, next_starts += 8 * kEveryByte)
        memcpy(start + count + k, &next_starts, sizeof next_starts);
    fields->line = line;
    fields->start = start;
    fields->count = count;
}

namespace {

// The three letters after the talker, as a number to switch on.
constexpr uint32_t type_code(const char (&code)[4]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 16;
}

template <bool kSimd>
void nmea_reader_handle_sentence(NmeaReaderState* reader) {
    if (reader->sentence_len < kMinSentence) return;
    NmeaFields fields;
    nmea_split_fields(reader, &fields);
    NmeaField address = nmea_field(&fields, 0);
    if (fields.count < 1 || field_len(address) < kMinAddress) return;
    // Any talker: only the type code after it is examined.
    const char* type = address.begin + 2;
    switch (type_code({type[0], type[1], type[2], '\0'})) {
        case type_code("GGA"):
            handle_gga(reader, &fields);
            break;
        case type_code("GLL"):
            handle_gll(reader, &fields);
            break;
        case type_code("GSA"):
            handle_gsa<kSimd>(reader, &fields);
            break;
        case type_code("GSV"):
            handle_gsv<kSimd>(reader, &fields);
            break;
        case type_code("RMC"):
            handle_rmc(reader, &fields);
            break;
        case type_code("VTG"):
            handle_vtg(reader, &fields);
            break;
        case type_code("ZDA"):
            handle_zda(reader, &fields);
            break;
        default:
            break;
    }
}

}  // namespace

int nmea_reader_update_latlong(NmeaReaderState* reader, NmeaLineField latitude, char lat_hemisphere,
                               NmeaLineField longitude, char lon_hemisphere) {
    if (field_len(latitude) < 6) return -1;
    double lat = nmea_line_degrees(latitude);
    if (lat_hemisphere == 'S') lat = -lat;
    if (field_len(longitude) < 6) return -1;
    double lon = nmea_line_degrees(longitude);
    if (lon_hemisphere == 'W') lon = -lon;
    // An exponent can overflow to infinity (or infinity minus itself to NaN);
    // such a position is no position at all.
    if (!isfinite(lat) || !isfinite(lon)) return -1;
    reader->location.latitude = lat;
    reader->location.longitude = lon;
    reader->location.flags |= GPS_LOCATION_HAS_LAT_LONG;
    return 0;
}

int nmea_reader_update_time(NmeaReaderState* reader, NmeaField time_of_day) {
    if (field_len(time_of_day) < 6 || reader->date_year < 0) return -1;
    const char* t = time_of_day.begin;
    int64_t hour = nmea_two_digits(t);
    int64_t minute = nmea_two_digits(t + 2);
    int64_t second = nmea_two_digits(t + 4);
    // The seventh character, normally '.', is not examined.
    long fraction_len = field_len(time_of_day) > 7 ? field_len(time_of_day) - 7 : 0;
    int64_t millis = milliseconds_of(t + 7, fraction_len);

    // The date changes once a day and the time with every fix: the day
    // count is kept for the date it was made from.
    if (reader->counted_year != reader->date_year || reader->counted_month != reader->date_month ||
        reader->counted_day != reader->date_day) {
        reader->counted_days =
            days_since_1970(reader->date_year, reader->date_month, reader->date_day);
        reader->counted_year = reader->date_year;
        reader->counted_month = reader->date_month;
        reader->counted_day = reader->date_day;
    }
    // 64-bit throughout: seconds since 1970 leave 32 bits in 2038.
    int64_t seconds = ((reader->counted_days * 24 + hour) * 60 + minute) * 60 + second;
    reader->location.timestamp = seconds * 1000 + millis;
    return 0;
}
