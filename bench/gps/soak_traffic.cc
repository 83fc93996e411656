/*
 * Generates NMEA epochs from a seeded random walk whose position is kept in integer
 * ten-thousandths of a minute, so the sentence text and the expected degrees come from the same
 * number. next_epoch moves the walk, formats GGA, GSA, two GSV and RMC with checksums, and works
 * out the expected latitude and longitude by parsing its own fields back through degrees_of. noise
 * draws from the same generator, and its truncated lines are cut from the last epoch kept in
 * last_. The same seed with the same order of calls gives the same traffic.
 */
#include "soak_traffic.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace soak {

namespace {

constexpr int64_t kUnitsPerDegree = 600000;  // 60 minutes of 10000 units

std::string with_checksum(const std::string& body) {
    unsigned sum = 0;
    // The XOR runs over every character after the leading '$'; for example "$AB" gives 0x41 ^ 0x42
    // = 0x03, written as "*03".
    for (size_t i = 1; i < body.size(); i++) sum ^= static_cast<unsigned char>(body[i]);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X", sum);
    return body + tail;
}

// ddmm.mmmm (dddmm.mmmm for longitude) and the hemisphere letter.
std::string angle(int64_t units, int degree_digits, char positive, char negative, char* hemi) {
    *hemi = units < 0 ? negative : positive;
    // For example, 2889123 units with two degree digits gives 4 degrees, 48 minutes and 9123
    // ten-thousandths, so "0448.9123".
    const int64_t a = llabs(units);
    char text[32];
    snprintf(text, sizeof text, "%0*lld%02lld.%04lld", degree_digits,
             static_cast<long long>(a / kUnitsPerDegree),
             static_cast<long long>(a % kUnitsPerDegree / 10000),
             static_cast<long long>(a % 10000));
    return text;
}

}  // namespace

double degrees_of(const std::string& field) {
    // For example, "0448.9123" gives 4 degrees plus 48.9123 / 60, about 4.815205.
    const double v = strtod(field.c_str(), nullptr);
    const double degrees = trunc(v / 100);
    return degrees + (v - degrees * 100) / 60;
}

Traffic::Traffic(uint64_t seed, int64_t start_unix_ms) : rng_(seed) {
    // The walk starts within 70 degrees of latitude and 170 of longitude.
    lat_units_ = int64_t(uniform(-70, 70) * kUnitsPerDegree);
    lon_units_ = int64_t(uniform(-170, 170) * kUnitsPerDegree);
    last_ = next_epoch(start_unix_ms);
    last_.id = 0;
}

double Traffic::uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng_);
}

Epoch Traffic::next_epoch(int64_t unix_ms) {
    // A walk of a few metres to a few hundred; never standing still, so no
    // two epochs share a position and time.
    lat_units_ += int64_t(uniform(5, 3000)) * (chance(0.5) ? 1 : -1);
    lon_units_ += int64_t(uniform(5, 3000)) * (chance(0.5) ? 1 : -1);
    // Halving brings a coordinate that has drifted past 80 degrees of latitude or 179 of longitude
    // back toward zero.
    if (llabs(lat_units_) > 80 * kUnitsPerDegree) lat_units_ /= 2;
    if (llabs(lon_units_) > 179 * kUnitsPerDegree) lon_units_ /= 2;

    Epoch e;
    e.id = last_.id + 1;
    // Rounded down to the whole second, because the time field's fraction is always .00.
    e.unix_ms = unix_ms / 1000 * 1000;
    time_t seconds = time_t(e.unix_ms / 1000);
    struct tm t;
    gmtime_r(&seconds, &t);
    char hms[48], dmy[48];
    snprintf(hms, sizeof hms, "%02d%02d%02d.00", t.tm_hour, t.tm_min, t.tm_sec);
    snprintf(dmy, sizeof dmy, "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    char ns, ew;
    const std::string lat = angle(lat_units_, 2, 'N', 'S', &ns);
    const std::string lon = angle(lon_units_, 3, 'E', 'W', &ew);
    // Taken from the formatted text rather than the walk, so the expected value carries the same
    // rounding as the fields.
    e.latitude = degrees_of(lat) * (ns == 'S' ? -1 : 1);
    e.longitude = degrees_of(lon) * (ew == 'W' ? -1 : 1);

    char body[256];
    // The seventh field, the fix quality, is 1; the altitude is random.
    snprintf(body, sizeof body, "$GPGGA,%s,%s,%c,%s,%c,1,08,0.9,%.1f,M,46.9,M,,", hms, lat.c_str(),
             ns, lon.c_str(), ew, uniform(0, 900));
    e.gga = with_checksum(body);
    snprintf(body, sizeof body, "$GPRMC,%s,A,%s,%c,%s,%c,%.1f,%.1f,%s,,,A", hms, lat.c_str(), ns,
             lon.c_str(), ew, uniform(0, 60), uniform(0, 359.9), dmy);
    e.rmc = with_checksum(body);
    // GSA and the second GSV line never change; only the first GSV line's signal strength varies.
    const std::string gsa = with_checksum("$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
    snprintf(body, sizeof body,
             "$GPGSV,2,1,05,04,40,083,%02d,32,17,308,41,12,07,344,39,14,22,228,45",
             int(uniform(20, 50)));
    const std::string gsv1 = with_checksum(body);
    const std::string gsv2 = with_checksum("$GPGSV,2,2,05,20,70,120,35");
    e.text = e.gga + "\r\n" + gsa + "\r\n" + gsv1 + "\r\n" + gsv2 + "\r\n" + e.rmc + "\r\n";
    // Kept so that Truncated noise can cut this epoch's GGA and RMC.
    last_ = e;
    return e;
}

std::string Traffic::noise(Noise kind) {
    std::string line;
    switch (kind) {
        case Noise::Garbage: {
            const int n = int(uniform(1, 300));
            for (int i = 0; i < n; i++) {
                char c = char(uniform(0x20, 0x7f));
                // Printable characters 0x20 to 0x7e, with each comma turned into ';' so the line
                // has no fields.
                line += c == ',' ? ';' : c;
            }
            break;
        }
        case Noise::Binary: {
            const int n = int(uniform(1, 700));
            for (int i = 0; i < n; i++) {
                char c = char(int(uniform(0, 256)));
                // Each comma becomes a NUL byte.
                line += c == ',' ? '\0' : c;
            }
            break;
        }
        case Noise::Overlong: {
            // Looks like a sentence, but is longer than any line the reader keeps.
            line = "$GPGGA";
            const int n = int(uniform(200, 1500));
            while (int(line.size()) < n) line += ",4807.038,N,01131.000,E,1,08";
            break;
        }
        case Noise::Truncated: {
            // A GGA before its fix quality, an RMC before its status, or
            // any satellite line, cut anywhere.
            const std::string& gga = last_.gga;
            const std::string& rmc = last_.rmc;
            const std::string gsv = "$GPGSV,2,1,05,04,40,083,46,32,17,308,41,12,07,344,39";
            auto before_comma = [](const std::string& s, int commas) {
                size_t at = 0;
                // Returns the index of the commas-th comma: for GGA the sixth comma sits just
                // before the fix quality, and for RMC the second sits just before the status.
                for (int i = 0; i < commas; i++) at = s.find(',', at) + 1;
                return at - 1;  // the index of that comma
            };
            const int pick = int(uniform(0, 3));
            const std::string& from = pick == 0 ? gga : pick == 1 ? rmc : gsv;
            const size_t limit = pick == 0   ? before_comma(gga, 6)
                                 : pick == 1 ? before_comma(rmc, 2)
                                             : gsv.size();
            // The length runs from 1 to limit, so the cut never includes the comma at limit or
            // anything after it.
            line = from.substr(0, size_t(uniform(1, double(limit) + 1)));
            break;
        }
    }
    return line + "\r\n";
}

}  // namespace soak
