// Arbitrary bytes in arbitrary chunk sizes. The first two input bytes pick
// the chunk sizes; a second reader fed one byte at a time through the
// portable paths (no SIMD in gathering or in the handlers) must end in the
// same state, and the gathering state must stay within its bounds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "nmea_internal.h"
#include "nmea_reader.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_bounds(const NmeaReaderState& r) {
    check(r.sentence_len >= 0 && r.sentence_len <= NMEA_MAX_SIZE);
    check(r.discarding == 0 || r.discarding == 1);
    check(r.comma_count >= 0 && r.comma_count <= r.sentence_len);
    check(r.satellites.num_svs >= 0 && r.satellites.num_svs <= GPS_MAX_SVS);
    check(r.satellites.ephemeris_mask == 0 && r.satellites.almanac_mask == 0);
    check(r.satellites_changed == 0 || r.satellites_changed == 1);
    check((r.location.flags & ~0x1f) == 0);
}

bool same_bits(const void* a, const void* b, size_t n) {
    return memcmp(a, b, n) == 0;
}

void check_same(const NmeaReaderState& a, const NmeaReaderState& b) {
    check(a.sentence_len == b.sentence_len && a.discarding == b.discarding);
    check(same_bits(a.sentence, b.sentence, static_cast<size_t>(a.sentence_len)));
    check(a.comma_count == b.comma_count);
    check(same_bits(a.field_start + 1, b.field_start + 1, static_cast<size_t>(a.comma_count)));
    check(a.date_year == b.date_year && a.date_month == b.date_month && a.date_day == b.date_day);
    const GpsLocation &x = a.location, &y = b.location;
    // Bit comparison: NaN speeds and altitudes from odd exponents must match too.
    check(x.flags == y.flags && x.timestamp == y.timestamp);
    check(same_bits(&x.latitude, &y.latitude, sizeof x.latitude));
    check(same_bits(&x.longitude, &y.longitude, sizeof x.longitude));
    check(same_bits(&x.altitude, &y.altitude, sizeof x.altitude));
    check(same_bits(&x.speed, &y.speed, sizeof x.speed));
    check(same_bits(&x.bearing, &y.bearing, sizeof x.bearing));
    check(same_bits(&x.accuracy, &y.accuracy, sizeof x.accuracy));
    check(a.satellites_changed == b.satellites_changed);
    check(a.satellites.num_svs == b.satellites.num_svs);
    check(a.satellites.used_in_fix_mask == b.satellites.used_in_fix_mask);
    check(same_bits(a.satellites.sv_list, b.satellites.sv_list, sizeof a.satellites.sv_list));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t seed = data[0] | static_cast<uint32_t>(data[1]) << 8;
    const char* text = reinterpret_cast<const char*>(data + 2);
    size_t length = size - 2;

    static NmeaReaderState chunked, reference;
    nmea_reader_reset(&chunked);
    nmea_reader_reset(&reference);
    size_t pos = 0;
    while (pos < length) {
        seed = seed * 1103515245u + 12345u;
        size_t n = 1 + (seed >> 16) % 600;
        if (n > length - pos) n = length - pos;
        nmea_reader_feed(&chunked, text + pos, n);
        for (size_t i = 0; i < n; ++i) nmea_reader_feed_portable(&reference, text + pos + i, 1);
        pos += n;
        check_bounds(chunked);
        // Deliveries clear the marks between chunks, as the module's timer does.
        if (seed & 0x10000000u) {
            chunked.location.flags = reference.location.flags = 0;
            chunked.satellites_changed = reference.satellites_changed = 0;
        }
    }
    check_same(chunked, reference);
    return 0;
}
