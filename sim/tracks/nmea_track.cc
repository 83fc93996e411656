#include "nmea_track.h"

#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Metres per degree of latitude on a sphere of radius 6371 km.
constexpr double kMetresPerDegree = 111194.93;
constexpr double kKnotsPerMps = 3.6 / 1.852;
// Position updates per second: turns and speed changes look smooth.
constexpr int kSteps = 10;

// sin and cos from their series after reducing to [-pi, pi]; basic operations
// only, so every build computes the same track to the last bit.
double series_sin(double x) {
    while (x > kPi) x -= 2 * kPi;
    while (x < -kPi) x += 2 * kPi;
    double term = x, sum = x;
    for (int n = 1; n < 14; ++n) {
        term *= -x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}
double series_cos(double x) {
    return series_sin(x + kPi / 2);
}
double radians(double degrees) {
    return degrees * kPi / 180;
}

struct Leg {
    int seconds;
    double end_speed;  // m/s, reached linearly by the leg's end
    double turn_rate;  // degrees per second, right positive
};

// The route: 90 seconds.
const Leg kRoute[] = {
    {6, 0.0, 0.0},    // standing at the lights
    {10, 13.9, 0.0},  // pulling away to 50 km/h
    {18, 13.9, 0.0},  // cruising north-east
    {8, 8.0, 11.25},  // slowing into a right turn
    {22, 16.7, 0.0},  // speeding up to 60 km/h heading south-south-east
    {8, 16.0, -4.0},  // a gentle left curve
    {12, 0.0, 0.0},   // braking
    {6, 0.0, 0.0},    // standing again
};

struct Satellite {
    int prn;
    double elevation;                     // degrees
    double azimuth;                       // degrees
    double elevation_rate, azimuth_rate;  // degrees per minute
    int snr_base;                         // dB-Hz above elevation's share
};

const Satellite kSky[] = {
    {2, 63, 41, 0.20, 0.30, 22},    {5, 38, 112, -0.15, 0.25, 18},  {7, 12, 301, 0.10, -0.20, 14},
    {9, 74, 205, -0.05, 0.40, 23},  {13, 25, 158, 0.25, 0.10, 17},  {15, 4, 87, 0.10, 0.15, 8},
    {18, 51, 272, -0.20, 0.20, 20}, {20, 17, 20, 0.15, -0.10, 15},  {23, 44, 330, 0.05, 0.30, 19},
    {26, 9, 235, -0.10, 0.25, 12},  {29, 31, 188, 0.20, -0.15, 17}, {30, 2, 140, 0.05, 0.10, 6},
};
constexpr int kSkySize = sizeof(kSky) / sizeof(kSky[0]);

// Start: 2026-03-14 08:00:00 UTC near the lake at 47.3620 N, 8.5410 E.
constexpr int64_t kStartSeconds = 1773475200;
constexpr double kStartLat = 47.3620;
constexpr double kStartLon = 8.5410;
constexpr double kStartHeading = 64.0;
constexpr double kAltitude = 409.0;
constexpr double kGeoid = 47.3;

struct Civil {
    int year, month, day;
};

Civil civil_from_days(int64_t days) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t day_of_era = days - era * 146097;
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t mp = (5 * day_of_year + 2) / 153;
    int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    int year = static_cast<int>(year_of_era + era * 400 + (month <= 2));
    return {year, month, day};
}

// A small linear congruential generator: signal jitter that repeats exactly.
struct Jitter {
    uint32_t state = 12345;
    int next(int span) {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<uint32_t>(2 * span + 1)) - span;
    }
};

void append_sentence(std::string* out, const char* body) {
    unsigned checksum = 0;
    for (const char* p = body; *p; ++p) checksum ^= static_cast<unsigned char>(*p);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", checksum);
    *out += '$';
    *out += body;
    *out += tail;
}

// ddmm.mmmmm or dddmm.mmmmm, from the rounded count of 1e-5 minutes.
std::string degrees_minutes(double degrees, int degree_digits) {
    if (degrees < 0) degrees = -degrees;
    int64_t units = static_cast<int64_t>(degrees * 6000000 + 0.5);
    char text[80];
    snprintf(text, sizeof text, "%0*lld%02lld.%05lld", degree_digits,
             static_cast<long long>(units / 6000000), static_cast<long long>(units / 100000 % 60),
             static_cast<long long>(units % 100000));
    return text;
}

struct Sky {
    int elevation[kSkySize], azimuth[kSkySize], snr[kSkySize];
    std::vector<int> used;
};

Sky sky_at(double t, Jitter* jitter) {
    Sky sky;
    for (int i = 0; i < kSkySize; ++i) {
        const Satellite& s = kSky[i];
        double elevation = s.elevation + s.elevation_rate * t / 60;
        double azimuth = s.azimuth + s.azimuth_rate * t / 60;
        while (azimuth >= 360) azimuth -= 360;
        while (azimuth < 0) azimuth += 360;
        sky.elevation[i] = elevation < 0 ? 0 : static_cast<int>(elevation + 0.5);
        sky.azimuth[i] = static_cast<int>(azimuth + 0.5) % 360;
        // Signal grows with elevation; satellites near the horizon are not tracked.
        sky.snr[i] =
            sky.elevation[i] < 5 ? -1 : s.snr_base + sky.elevation[i] / 4 + jitter->next(2);
        // The fix uses the satellites that are steadily strong, not the ones
        // flickering around the threshold.
        bool strong = sky.elevation[i] >= 5 && s.snr_base + sky.elevation[i] / 4 >= 26;
        if (strong && sky.used.size() < 12) sky.used.push_back(s.prn);
    }
    return sky;
}

}  // namespace

std::string nmea_track_generate(int seconds) {
    std::string out;
    out.reserve(static_cast<size_t>(seconds) * 620);
    const double metres_per_degree_lon = kMetresPerDegree * series_cos(radians(kStartLat));
    double lat = kStartLat, lon = kStartLon, heading = kStartHeading, speed = 0;
    double altitude = kAltitude;
    Jitter jitter;
    const int route_legs = sizeof(kRoute) / sizeof(kRoute[0]);
    int leg = 0, leg_second = 0;
    double leg_start_speed = 0;
    char body[256];

    for (int t = 0; t < seconds; ++t) {
        int64_t now = kStartSeconds + t;
        int64_t day_seconds = now % 86400;
        Civil date = civil_from_days(now / 86400);
        char hms[48];
        snprintf(hms, sizeof hms, "%02d%02d%02d.00", static_cast<int>(day_seconds / 3600),
                 static_cast<int>(day_seconds / 60 % 60), static_cast<int>(day_seconds % 60));
        std::string lat_text = degrees_minutes(lat, 2), lon_text = degrees_minutes(lon, 3);
        const char* ns = lat < 0 ? "S" : "N";
        const char* ew = lon < 0 ? "W" : "E";

        Sky sky = sky_at(t, &jitter);
        int used = static_cast<int>(sky.used.size());
        // Fewer satellites in use, weaker geometry.
        double hdop = 0.7 + 4.0 / used + jitter.next(1) * 0.1;
        double vdop = hdop * 1.4;
        double pdop = hdop * 1.7;

        snprintf(body, sizeof body, "GPGGA,%s,%s,%s,%s,%s,1,%02d,%.1f,%.1f,M,%.1f,M,,", hms,
                 lat_text.c_str(), ns, lon_text.c_str(), ew, used, hdop, altitude, kGeoid);
        append_sentence(&out, body);

        std::string gsa = "GPGSA,A,3";
        for (int i = 0; i < 12; ++i) {
            char prn[16] = "";
            if (i < used) snprintf(prn, sizeof prn, "%02d", sky.used[static_cast<size_t>(i)]);
            gsa += ",";
            gsa += prn;
        }
        snprintf(body, sizeof body, "%s,%.1f,%.1f,%.1f", gsa.c_str(), pdop, hdop, vdop);
        append_sentence(&out, body);

        const int messages = (kSkySize + 3) / 4;
        for (int m = 0; m < messages; ++m) {
            std::string gsv = "GPGSV," + std::to_string(messages) + "," + std::to_string(m + 1) +
                              "," + std::to_string(kSkySize);
            for (int i = m * 4; i < m * 4 + 4 && i < kSkySize; ++i) {
                char group[64];
                char snr[16] = "";
                if (sky.snr[i] >= 0) snprintf(snr, sizeof snr, "%02d", sky.snr[i]);
                snprintf(group, sizeof group, ",%02d,%02d,%03d,%s", kSky[i].prn, sky.elevation[i],
                         sky.azimuth[i], snr);
                gsv += group;
            }
            append_sentence(&out, gsv.c_str());
        }

        double knots = speed * kKnotsPerMps;
        snprintf(body, sizeof body, "GPRMC,%s,A,%s,%s,%s,%s,%.2f,%.1f,%02d%02d%02d,,,A", hms,
                 lat_text.c_str(), ns, lon_text.c_str(), ew, knots, heading, date.day, date.month,
                 date.year % 100);
        append_sentence(&out, body);

        snprintf(body, sizeof body, "GPVTG,%.1f,T,,M,%.2f,N,%.2f,K,A", heading, knots, speed * 3.6);
        append_sentence(&out, body);

        snprintf(body, sizeof body, "GPZDA,%s,%02d,%02d,%04d,00,00", hms, date.day, date.month,
                 date.year);
        append_sentence(&out, body);

        // Drive on for one second.
        const Leg& current = kRoute[leg];
        for (int step = 0; step < kSteps; ++step) {
            double progress = (leg_second + (step + 1.0) / kSteps) / current.seconds;
            speed = leg_start_speed + (current.end_speed - leg_start_speed) * progress;
            heading += current.turn_rate / kSteps;
            if (heading >= 360) heading -= 360;
            if (heading < 0) heading += 360;
            double metres = speed / kSteps;
            lat += metres * series_cos(radians(heading)) / kMetresPerDegree;
            lon += metres * series_sin(radians(heading)) / metres_per_degree_lon;
        }
        // The road climbs gently, then levels out.
        altitude += speed * 0.01;
        if (++leg_second == current.seconds) {
            leg_second = 0;
            leg_start_speed = current.end_speed;
            leg = (leg + 1) % route_legs;
        }
    }
    return out;
}
