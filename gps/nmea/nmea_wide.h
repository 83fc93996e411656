// The NMEA reader's SIMD and word-at-a-time paths, with every bound they
// rely on: each load or store that reaches past a line's end, past a
// field's end or past the commas noted so far is stated once beside the
// code that makes it and held to the buffers' sizes by a static_assert.
// Each path has a portable twin that tests and the fuzzer hold it to.
//
// Internal to the reader: included by nmea_reader.cc and by the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "nmea_number.h"
#include "nmea_reader.h"

// ---- Bounds ----------------------------------------------------------------

// Bytes the conversions below load from a line field's start, whatever the
// field's length. The furthest load is nmea_line_decimal's: the eight bytes
// of the fraction after at most eight whole digits and the point.
#define NMEA_FIELD_READ (8 + 1 + 8)

// The line buffer's room after the longest line: splitting writes a zero
// byte after the line for each missing field (nmea_split_fields, at most
// NMEA_MAX_FIELDS of them, from the byte after the line on), and a
// conversion loads NMEA_FIELD_READ bytes from a field's start, the last
// missing field's included.
static_assert(NMEA_MAX_SIZE + 1 + NMEA_MAX_FIELDS + NMEA_FIELD_READ <=
                  sizeof(NmeaReaderState::sentence),
              "the line buffer holds the padding and the last load");

// ---- Word-at-a-time conversions of line fields -----------------------------

// The `count` characters at p (1 to the word's size) as digit values, one
// a byte, the first in the lowest: false unless all are digits. Loads a
// whole word at p. Each byte becomes 0 to 9 on its own (XOR with '0'), and
// shifting the characters to the top drops the bytes after them and leaves
// zeros, leading zero digits, below them.
template <typename Word>
inline bool nmea_digit_bytes(const char* p, unsigned count, Word* digits) {
    constexpr Word kEveryByte = static_cast<Word>(~Word{0}) / 0xff;
    Word chars;
    memcpy(&chars, p, sizeof chars);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(Word) == 8) {
        chars = __builtin_bswap64(chars);
    } else {
        chars = __builtin_bswap32(chars);
    }
#endif
    Word d = static_cast<Word>((chars ^ (kEveryByte * '0')) << (8 * (sizeof(Word) - count)));
    // A byte is a digit when it stays below 0x80 with 0x76 added. A byte
    // that carries into the next one has its own top bit set already.
    if ((d | (d + kEveryByte * 0x76)) & (kEveryByte * 0x80)) return false;
    *digits = d;
    return true;
}

// Value of a field of one to four digits, the commonest number in NMEA
// (satellite numbers, angles, signal strengths), converted four bytes at a
// time; -1 for any other field. Loads four bytes at field.begin.
inline int nmea_short_digits(NmeaLineField field) {
    size_t length = static_cast<size_t>(field.end - field.begin);
    if (length - 1 >= 4) return -1;  // empty, or longer than four
    uint32_t digits;
    static_assert(sizeof digits <= NMEA_FIELD_READ, "the four-byte load stays in bounds");
    if (!nmea_digit_bytes(field.begin, static_cast<unsigned>(length), &digits)) return -1;
    // Pairs, then the two pairs.
    uint32_t pairs = digits * 10 + (digits >> 8);
    return static_cast<int>((pairs & 0xff) * 100 + ((pairs >> 16) & 0xff));
}

// str2float and digits_to_int for fields in the reader's line, which take
// the short path above first.
inline double nmea_line_float(NmeaLineField field) {
    int value = nmea_short_digits(field);
    return value >= 0 ? static_cast<double>(value) : str2float(field);
}
inline int nmea_line_int(NmeaLineField field) {
    int value = nmea_short_digits(field);
    return value >= 0 ? value : digits_to_int(field);
}

// Value of the `count` characters at p (one to eight) when all are digits,
// eight bytes at a time; -1 otherwise. Loads eight bytes at p.
inline int64_t nmea_eight_digits(const char* p, unsigned count) {
    uint64_t digits;
    if (!nmea_digit_bytes(p, count, &digits)) return -1;
    // Pairs, then fours in the low and high halves, then the two fours: each
    // multiplication adds two neighbours, one scaled, in a single step.
    uint64_t pairs = digits * 10 + (digits >> 8);
    uint64_t fours = ((pairs & 0x000000ff000000ffu) * (100 + (uint64_t{1000000} << 32)) +
                      ((pairs >> 16) & 0x000000ff000000ffu) * (1 + (uint64_t{10000} << 32))) >>
                     32;
    return static_cast<int64_t>(fours & 0xffffffffu);
}

// Converts a field in the reader's line of the form digits.digits, one to
// eight digits on each side and fifteen characters at most (positions: 4807.038,
// 01131.000), and gives the same double as str2float; false for every other
// form, which the caller then hands to str2float. Exact for the reason
// nmea_plain_decimal is: one IEEE division of two exact doubles.
inline bool nmea_line_decimal(NmeaLineField field, double* out) {
    size_t length = static_cast<size_t>(field.end - field.begin);
    if (length < 3 || length > NMEA_MAX_NUMBER_CHARS) return false;
    // The point: the lowest byte that equals '.', found eight bytes at a
    // time (a byte that is zero after the XOR sets its top bit below; bytes
    // above the first such byte may be marked wrongly, but are not used).
    uint64_t halves[2];
    static_assert(sizeof halves <= NMEA_FIELD_READ, "the search for the point stays in bounds");
    memcpy(halves, field.begin, sizeof halves);
    unsigned point = 16;
    for (unsigned h = 0; h < 2 && point == 16; ++h) {
        uint64_t x = halves[h];
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        x = __builtin_bswap64(x);
#endif
        x ^= 0x2e2e2e2e2e2e2e2eu;
        uint64_t zero = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
        if (zero) point = 8 * h + static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
    }
    unsigned whole = point;
    unsigned fraction = static_cast<unsigned>(length) - point - 1;  // wraps when no point
    if (whole < 1 || whole > 8 || fraction < 1 || fraction > 8) return false;
    int64_t high = nmea_eight_digits(field.begin, whole);
    // The furthest load: whole is at most 8.
    static_assert(8 + 1 + sizeof(uint64_t) <= NMEA_FIELD_READ,
                  "the fraction's load stays in bounds");
    int64_t low = nmea_eight_digits(field.begin + whole + 1, fraction);
    if ((high | low) < 0) return false;
    // At most 14 digits: the mantissa and the steps to it are exact doubles.
    double mantissa = static_cast<double>(high) * kNmeaPow10[fraction] + static_cast<double>(low);
    *out = mantissa / kNmeaPow10[fraction];
    return true;
}

// The same for a field in the reader's line.
inline double nmea_line_degrees(NmeaLineField field) {
    if (field.end - field.begin > NMEA_MAX_NUMBER_CHARS) return 0.0;
    double value;
    if (!nmea_line_decimal(field, &value)) value = str2float(field);
    return nmea_degrees_of_ddmm(value);
}

// Eight bytes in one word: 1 in each, and each one's place (0 in the byte
// stored first).
constexpr uint64_t kEveryByte = 0x0101010101010101u;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint64_t kByteNumbers = 0x0001020304050607u;
#else
constexpr uint64_t kByteNumbers = 0x0706050403020100u;
#endif

#ifdef __SSE2__
// ---- SSE2: four satellite fields at once ------------------------------------

// Four fields from field `first` on, one in each 32-bit lane of *values,
// when each is empty or one to four digits, as nearly every receiver sends
// satellite numbers and angles: what nmea_line_int gives for each, -1 for
// an empty field. Gives false, setting nothing, when any field has another
// form; the caller then converts the four one by one. Loads the four bytes
// before each field's end: the handlers call it from field 3 on, after an
// address field of five characters or more.
// Loads eight field-start slots from `first`, which is at most 16 (GSV's
// last satellite).
static_assert(16 + 8 <= sizeof(NmeaReaderState::field_start),
              "the satellite fields' slots stay in the table");
inline bool four_short_numbers_sse2(const NmeaFields* f, int first, __m128i* values) {
    const __m128i zero = _mm_setzero_si128();
    const uint8_t* start = f->start + first;
    // Field k runs from start[k] up to the byte before start[k + 1].
    __m128i starts16 =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(start)), zero);
    __m128i begins = _mm_unpacklo_epi16(starts16, zero);
    __m128i ends = _mm_unpacklo_epi16(_mm_srli_si128(starts16, 2), zero);
    __m128i lengths = _mm_sub_epi32(_mm_sub_epi32(ends, begins), _mm_set1_epi32(1));

    // The four bytes that end each field: its characters are the top
    // `length` of them, the first one lowest, and the rest are cleared,
    // which leaves leading zero digits.
    auto last_four = [f](unsigned next_start) {
        int32_t chars;
        memcpy(&chars, f->line + next_start - 5, sizeof chars);
        return chars;
    };
    __m128i chars = _mm_setr_epi32(last_four(start[1]), last_four(start[2]), last_four(start[3]),
                                   last_four(start[4]));
    // Byte j of a lane belongs to the field when j + length > 3.
    __m128i length_bytes = _mm_mullo_epi16(lengths, _mm_set1_epi32(0x0101));
    length_bytes = _mm_or_si128(length_bytes, _mm_slli_epi32(length_bytes, 16));
    __m128i in_field =
        _mm_cmpgt_epi8(_mm_add_epi8(length_bytes, _mm_set1_epi32(0x03020100)), _mm_set1_epi8(3));
    __m128i digits = _mm_and_si128(_mm_xor_si128(chars, _mm_set1_epi8('0')), in_field);

    // A byte is a digit when it stays below 0x80 with 0x76 added.
    __m128i not_digit = _mm_or_si128(digits, _mm_add_epi8(digits, _mm_set1_epi8(0x76)));
    __m128i too_long = _mm_cmpgt_epi32(lengths, _mm_set1_epi32(4));
    if (_mm_movemask_epi8(_mm_or_si128(not_digit, too_long)) != 0) return false;

    // Pairs of digits in 16-bit halves, then the two pairs.
    __m128i pairs = _mm_add_epi16(
        _mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xff)), _mm_set1_epi16(10)),
        _mm_srli_epi16(digits, 8));
    __m128i numbers = _mm_madd_epi16(pairs, _mm_set1_epi32(100 | 1 << 16));
    *values = _mm_or_si128(numbers, _mm_cmpeq_epi32(lengths, zero));  // empty: -1
    return true;
}

static_assert(offsetof(GpsSvInfo, snr) == offsetof(GpsSvInfo, prn) + 4 &&
                  offsetof(GpsSvInfo, elevation) == offsetof(GpsSvInfo, prn) + 8 &&
                  offsetof(GpsSvInfo, azimuth) == offsetof(GpsSvInfo, prn) + 12,
              "a satellite's four values are stored as one 16-byte block");

// convert_satellite with the four fields at once. The results are the
// same: a field of digits is an integer below 10^4, exact as int and float,
// and an empty field is -1.
inline bool convert_satellite_sse2(const NmeaFields* f, int first, GpsSvInfo* sv) {
    __m128i values;
    if (!four_short_numbers_sse2(f, first, &values)) return false;
    // Lanes: number, elevation, azimuth, signal. Stored: number (as int),
    // signal, elevation, azimuth.
    __m128 as_float = _mm_cvtepi32_ps(values);
    __m128 stored =
        _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(as_float), _MM_SHUFFLE(2, 1, 3, 0)));
    stored = _mm_move_ss(stored, _mm_castsi128_ps(values));
    _mm_storeu_ps(reinterpret_cast<float*>(&sv->prn), stored);
    return true;
}

// ---- SSE2: gathering sixteen bytes at a time --------------------------------

// For each byte value, the indexes of its set bits, lowest first, one a
// byte in a 64-bit word (first index in the lowest byte), and their count.
// Noting the commas of eight bytes takes one look-up and one store of all
// eight slots, however many commas there are; the slots past the count are
// overwritten by the next store or ignored.
struct SetBitTable {
    uint64_t indexes[256];
    uint8_t count[256];
};

constexpr SetBitTable make_set_bit_table() {
    SetBitTable table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned count = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (byte & (1u << bit)) table.indexes[byte] |= uint64_t{bit} << (8 * count++);
        }
        table.count[byte] = static_cast<uint8_t>(count);
    }
    return table;
}

constexpr SetBitTable kSetBits = make_set_bit_table();

// Notes the commas marked in `mask`, bit k standing for the byte at which
// field_start value `next_field` + k would begin a field.
inline uint8_t* note_commas(uint8_t* noted, unsigned mask, unsigned next_field) {
    uint64_t starts = kSetBits.indexes[mask & 0xff] + next_field * kEveryByte;
    memcpy(noted, &starts, sizeof starts);
    noted += kSetBits.count[mask & 0xff];
    starts = kSetBits.indexes[mask >> 8] + (next_field + 8) * kEveryByte;
    memcpy(noted, &starts, sizeof starts);
    return noted + kSetBits.count[mask >> 8];
}

// Gathering (as the reader's portable gathering does byte by byte) sixteen
// bytes at a time, while a whole block fits in the n bytes of room: each
// block is copied and searched for line feeds and commas in one pass. A
// whole block is stored even when its line feed comes early; the bytes
// after it land past the line's end, within the room, and their commas are
// not noted. Sets *taken to the count of src's bytes taken and gives true
// when the last of them is a line feed; otherwise the caller gathers the
// rest of the n bytes.
//
// The field-start slots it reaches: slot k + 1 holds where the field after
// the line's k-th comma begins, and a block's two stores of eight slots
// reach sixteen slots past the commas noted before it, which are fewer than
// the line's bytes before the block (the block itself lies in the line).
static_assert(NMEA_MAX_SIZE + 1 <= sizeof(NmeaReaderState::field_start),
              "the gathering's comma slots stay in the table");
inline bool nmea_gather_blocks_sse2(NmeaReaderState* r, const char* src, size_t n, size_t* taken) {
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i comma = _mm_set1_epi8(',');
    char* dst = r->sentence + r->sentence_len;
    uint8_t* noted = r->field_start + r->comma_count + 1;  // the next comma's slot
    unsigned next_field = static_cast<unsigned>(r->sentence_len) + 1;
    size_t i = 0;
    for (; n - i >= 16; i += 16, next_field += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), block);
        unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
        unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
        // Only the commas before the first line feed (all of them when
        // there is none) belong to this line.
        noted = note_commas(noted, commas & ((lf & (0u - lf)) - 1u), next_field);
        if (lf) {
            r->comma_count = static_cast<int32_t>(noted - r->field_start - 1);
            *taken = i + static_cast<unsigned>(__builtin_ctz(lf)) + 1;
            return true;
        }
    }
    r->comma_count = static_cast<int32_t>(noted - r->field_start - 1);
    *taken = i;
    return false;
}
#endif
