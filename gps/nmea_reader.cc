// Gathering lines, splitting them into fields and updating the location and
// satellite records from the seven sentence types the modem emits.
#include "nmea_reader.h"

#include <math.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "nmea_number.h"

// Missing fields read as this empty string, so their first character is 0.
const char dummy[1] = "";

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

// $GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39
void handle_gsa(NmeaReaderState* r, const NmeaFields* f) {
    char fix_type = first_char(nmea_field(f, 2));
    if (fix_type == '1' || fix_type == '\0') return;
    if (f->count > 15 && non_empty(f->field[15])) {
        double pdop = str2float(f->field[15]);
        r->location.accuracy = static_cast<float>(pdop);
        if (pdop != kNoDop) r->location.flags |= GPS_LOCATION_HAS_ACCURACY;
    }
    uint32_t mask = 0;
    for (int i = 3; i <= 14 && i < f->count; ++i) {
        int prn = digits_to_int(f->field[i]);
        if (prn < 1) continue;
        // PRN 1 is the top bit, PRN 32 the bottom one; higher PRNs wrap.
        mask |= 1u << ((32 - prn % 32) % 32);
        r->satellites_changed = 1;
    }
    r->satellites.used_in_fix_mask = mask;
}

// $GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00*74
void handle_gsv(NmeaReaderState* r, const NmeaFields* f) {
    int in_view = digits_to_int(nmea_field(f, 3));
    if (in_view < 1) return;
    int message = digits_to_int(nmea_field(f, 2));
    int message_count = digits_to_int(nmea_field(f, 1));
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
        int base = 4 + 4 * g;
        sv->prn = digits_to_int(nmea_field(f, base));
        sv->elevation = static_cast<float>(str2float(nmea_field(f, base + 1)));
        sv->azimuth = static_cast<float>(str2float(nmea_field(f, base + 2)));
        sv->snr = static_cast<float>(str2float(nmea_field(f, base + 3)));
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
    if (f->count < 10) return;
    char mode = first_char(f->field[9]);
    if (mode == 'N' || mode == '\0') return;
    set_bearing(r, f->field[1]);
    set_speed_from_knots(r, f->field[5]);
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
}

namespace {

// Copies src[0, n) to dst up to and including the first line feed. Gives
// the count copied and sets *line_feed when the last byte copied is one.
size_t copy_line_portable(char* dst, const char* src, size_t n, bool* line_feed) {
    const char* lf = static_cast<const char*>(memchr(src, '\n', n));
    size_t take = lf ? static_cast<size_t>(lf + 1 - src) : n;
    memcpy(dst, src, take);
    *line_feed = lf != nullptr;
    return take;
}

#ifdef __SSE2__
// The same, sixteen bytes at a time: each block is copied and searched in
// one pass. A whole block is stored even when its line feed comes early;
// the bytes after it land past the line's end, within the n bytes of room.
size_t copy_line_sse2(char* dst, const char* src, size_t n, bool* line_feed) {
    const __m128i newline = _mm_set1_epi8('\n');
    size_t i = 0;
    for (; n - i >= 16; i += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), block);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
        if (mask) {
            *line_feed = true;
            return i + static_cast<unsigned>(__builtin_ctz(mask)) + 1;
        }
    }
    // The last few bytes of the chunk or of the room.
    return i + copy_line_portable(dst + i, src + i, n - i, line_feed);
}
#endif

template <size_t (*copy_line)(char*, const char*, size_t, bool*)>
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
            reader->sentence_len = 0;
            reader->discarding = *p != '\n';
            ++p;
            continue;
        }
        size_t avail = static_cast<size_t>(end - p);
        bool line_feed;
        size_t take = copy_line(reader->sentence + reader->sentence_len, p,
                                avail < room ? avail : room, &line_feed);
        reader->sentence_len += static_cast<int32_t>(take);
        p += take;
        if (line_feed) {
            nmea_reader_handle_sentence(reader);
            reader->sentence_len = 0;
        }
    }
}

}  // namespace

void nmea_reader_feed(NmeaReaderState* reader, const char* data, size_t count) {
#ifdef __SSE2__
    feed<copy_line_sse2>(reader, data, count);
#else
    feed<copy_line_portable>(reader, data, count);
#endif
}

void nmea_reader_feed_portable(NmeaReaderState* reader, const char* data, size_t count) {
    feed<copy_line_portable>(reader, data, count);
}

namespace {

#ifdef __SSE2__
// Bit i is set where p[i] is a comma, for the sixteen bytes at p.
inline unsigned comma_mask(const char* p) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(','))));
}
#endif

// Every comma ends a field; the text after the last comma is a field only
// when it is not empty. Fields past the limit are dropped.
inline void finish_fields(NmeaFields* fields, NmeaField* out, const char* field_start,
                          const char* end) {
    NmeaField* const full = fields->field + NMEA_MAX_FIELDS;
    if (out < full && field_start < end) *out++ = NmeaField{field_start, end};
    fields->count = static_cast<int>((out < full ? out : full) - fields->field);
}

}  // namespace

void nmea_split_fields_portable(const char* start, const char* end, NmeaFields* fields) {
    NmeaField* out = fields->field;
    NmeaField* const full = fields->field + NMEA_MAX_FIELDS;
    const char* field_start = start;
    for (const char* p = start; p < end && out < full; ++p) {
        if (*p != ',') continue;
        *out++ = NmeaField{field_start, p};
        field_start = p + 1;
    }
    finish_fields(fields, out, field_start, end);
}

#ifdef __SSE2__
void nmea_split_fields_sse2(const char* start, const char* end, const char* readable,
                            NmeaFields* fields) {
    NmeaField* out = fields->field;
    NmeaField* const full = fields->field + NMEA_MAX_FIELDS;
    const char* field_start = start;
    const char* p = start;
    // The limit is tested once a block: a block adds at most 16 fields,
    // and the array has room for them.
    while (out < full) {
        size_t left = static_cast<size_t>(end - p);
        unsigned mask;
        if (left >= 16) {
            mask = comma_mask(p);
        } else if (left > 0 && readable - p >= 16) {
            mask = comma_mask(p) & ((1u << left) - 1);
        } else {
            break;
        }
        for (; mask; mask &= mask - 1) {
            const char* at = p + static_cast<unsigned>(__builtin_ctz(mask));
            *out++ = NmeaField{field_start, at};
            field_start = at + 1;
        }
        p += left < 16 ? left : 16;
    }
    // The last few bytes, when nothing may be read past them.
    for (; p < end && out < full; ++p) {
        if (*p != ',') continue;
        *out++ = NmeaField{field_start, p};
        field_start = p + 1;
    }
    finish_fields(fields, out, field_start, end);
}
#endif

namespace {

// The splitter for lines in the reader's buffer, whose bytes up to
// `readable` may be loaded.
inline void split_fields(const char* start, const char* end, const char* readable,
                         NmeaFields* fields) {
#ifdef __SSE2__
    nmea_split_fields_sse2(start, end, readable, fields);
#else
    (void)readable;
    nmea_split_fields_portable(start, end, fields);
#endif
}

}  // namespace

void nmea_split_fields(const char* start, const char* end, NmeaFields* fields) {
    split_fields(start, end, end, fields);
}

void nmea_reader_handle_sentence(NmeaReaderState* reader) {
    if (reader->sentence_len < kMinSentence) return;
    const char* start = reader->sentence;
    const char* end = start + reader->sentence_len;
    if (*start == '$') ++start;
    if (end > start && end[-1] == '\n') --end;
    if (end > start && end[-1] == '\r') --end;
    // The checksum is not verified: the modem's serial link is local and
    // short, and a damaged line fails the field checks anyway.
    if (end - start >= 3 && end[-3] == '*') end -= 3;

    NmeaFields fields;
    split_fields(start, end, reader->sentence + NMEA_MAX_SIZE, &fields);
    if (fields.count < 1 || field_len(fields.field[0]) < kMinAddress) return;
    // Any talker: only the type code after it is examined.
    const char* type = fields.field[0].begin + 2;
    auto is = [type](const char* code) { return memcmp(type, code, 3) == 0; };
    if (is("GGA")) {
        handle_gga(reader, &fields);
    } else if (is("GLL")) {
        handle_gll(reader, &fields);
    } else if (is("GSA")) {
        handle_gsa(reader, &fields);
    } else if (is("GSV")) {
        handle_gsv(reader, &fields);
    } else if (is("RMC")) {
        handle_rmc(reader, &fields);
    } else if (is("VTG")) {
        handle_vtg(reader, &fields);
    } else if (is("ZDA")) {
        handle_zda(reader, &fields);
    }
}

int nmea_reader_update_latlong(NmeaReaderState* reader, NmeaField latitude, char lat_hemisphere,
                               NmeaField longitude, char lon_hemisphere) {
    if (field_len(latitude) < 6) return -1;
    double lat = convert_from_hhmm(latitude.begin, latitude.end);
    if (lat_hemisphere == 'S') lat = -lat;
    if (field_len(longitude) < 6) return -1;
    double lon = convert_from_hhmm(longitude.begin, longitude.end);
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

    // Month 0 is December of the year before, month 13 January of the next.
    int month = reader->date_month - 1;
    int64_t year = reader->date_year + month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        year -= 1;
    }
    // Leap days are counted up to the year's end only from March on.
    int64_t leap_year = month < 2 ? year - 1 : year;
    // 64-bit throughout: seconds since 1970 leave 32 bits in 2038.
    int64_t days = 365 * year + m_to_d[month] + reader->date_day - 719051 + (leap_year - 1968) / 4 -
                   (leap_year - 1900) / 100 + (leap_year - 1600) / 400;
    int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    reader->location.timestamp = seconds * 1000 + millis;
    return 0;
}
