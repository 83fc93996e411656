// Replays an NMEA file through the reader as the GPS module's reader thread
// would, and prints what the platform would receive.
//
//   nmea_replay [--chunk BYTES] [--gpx FILE] [--sky FILE] [NMEA]
//                          (NMEA "-" is standard input; default: the built-in track)
//
// A receiver sends its sentences in one burst per second and the module's
// timer delivers once per interval, so the replay groups the text into
// bursts by time of day, feeds each burst in chunks of at most BYTES (512,
// the module's read size) and then delivers like a timer tick: the location
// when any of its validity bits is set, the satellite status when it
// changed, clearing the marks afterwards.
//
// --gpx writes the fixes with a position as a GPX track, --sky a picture of
// the satellites (SVG). Both files are opened before the replay and written
// after it, from copies of what was delivered.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gpx_track.h"
#include "nmea_reader.h"
#include "output_file.h"
#include "sky_picture.h"
#include "sv_mask.h"
#include "xml_text.h"

namespace {

constexpr size_t kModuleReadSize = 512;
// A burst is delivered at the latest at this size, so a file without any
// time of day still flows through in bounded memory.
constexpr size_t kMaxBurst = 64 * 1024;

struct Options {
    size_t chunk = kModuleReadSize;
    const char* path = CORVANE_BUILTIN_TRACK;
    const char* gpx_path = nullptr;
    const char* sky_path = nullptr;
};

namespace out = corvane::gps_output;

struct Totals {
    size_t bytes = 0, bursts = 0, fixes = 0, sv_reports = 0;
    bool have_first = false;
    GpsLocation first{}, last{};
    double distance_m = 0;
    // What the platform knew when a location came: the satellites marked
    // used in the last satellite report delivered before it (-1: none).
    int last_used = -1;
    out::GpxTrack track;
    out::SkyPicture sky;
};

// "2026-03-14 08:00:00.000": UTC, computed here rather than with gmtime,
// whose time_t is 32 bits on the tablet's ABI.
std::string utc_text(GpsUtcTime ms) {
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t in_day = ms - days * 86400000;
    int64_t year;
    int month, day;
    out::civil_from_days(days, &year, &month, &day);
    char text[64];
    snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d.%03d",
             static_cast<long long>(year), month, day, static_cast<int>(in_day / 3600000),
             static_cast<int>(in_day / 60000 % 60), static_cast<int>(in_day / 1000 % 60),
             static_cast<int>(in_day % 1000));
    return text;
}

std::string flag_names(uint16_t flags) {
    static const struct {
        uint16_t bit;
        const char* name;
    } kNames[] = {{GPS_LOCATION_HAS_LAT_LONG, "LAT_LONG"},
                  {GPS_LOCATION_HAS_ALTITUDE, "ALTITUDE"},
                  {GPS_LOCATION_HAS_SPEED, "SPEED"},
                  {GPS_LOCATION_HAS_BEARING, "BEARING"},
                  {GPS_LOCATION_HAS_ACCURACY, "ACCURACY"}};
    std::string text;
    for (const auto& n : kNames) {
        if (!(flags & n.bit)) continue;
        if (!text.empty()) text += '|';
        text += n.name;
    }
    return text.empty() ? "none" : text;
}

double metres_between(const GpsLocation& a, const GpsLocation& b) {
    const double r = 6371000, rad = M_PI / 180;
    double dlat = (b.latitude - a.latitude) * rad, dlon = (b.longitude - a.longitude) * rad;
    double h = sin(dlat / 2) * sin(dlat / 2) +
               cos(a.latitude * rad) * cos(b.latitude * rad) * sin(dlon / 2) * sin(dlon / 2);
    return 2 * r * asin(sqrt(fmin(1.0, h)));
}

void print_fix(const GpsLocation& loc, size_t n) {
    uint16_t f = loc.flags;
    printf("fix %4zu  %s UTC (%lld ms)  %s\n", n, utc_text(loc.timestamp).c_str(),
           static_cast<long long>(loc.timestamp), flag_names(f).c_str());
    char lat[32] = "-", lon[32] = "-", alt[32] = "-", speed[32] = "-", bearing[32] = "-",
         accuracy[32] = "-";
    if (f & GPS_LOCATION_HAS_LAT_LONG) {
        snprintf(lat, sizeof lat, "%.6f", loc.latitude);
        snprintf(lon, sizeof lon, "%.6f", loc.longitude);
    }
    if (f & GPS_LOCATION_HAS_ALTITUDE) snprintf(alt, sizeof alt, "%.1f m", loc.altitude);
    if (f & GPS_LOCATION_HAS_SPEED) snprintf(speed, sizeof speed, "%.2f m/s", loc.speed);
    if (f & GPS_LOCATION_HAS_BEARING) snprintf(bearing, sizeof bearing, "%.1f", loc.bearing);
    if (f & GPS_LOCATION_HAS_ACCURACY) snprintf(accuracy, sizeof accuracy, "%.2f", loc.accuracy);
    printf("          lat %s  lon %s  alt %s  speed %s  bearing %s  accuracy %s\n", lat, lon, alt,
           speed, bearing, accuracy);
}

void print_satellites(const GpsSvStatus& svs, size_t n) {
    printf("sv  %4zu  %d satellites  used 0x%08x  ephemeris 0x%08x  almanac 0x%08x\n", n,
           svs.num_svs, svs.used_in_fix_mask, svs.ephemeris_mask, svs.almanac_mask);
    for (int i = 0; i < svs.num_svs && i < GPS_MAX_SVS; ++i) {
        const GpsSvInfo& sv = svs.sv_list[i];
        // Bit (32 - prn) modulo 32 stands for the satellite in the masks.
        bool used = sv.prn >= 1 && (svs.used_in_fix_mask >> ((32 - sv.prn % 32) % 32)) & 1u;
        if (i % 6 == 0) printf("         ");
        printf(" %3d:%g/%g/%g%s", sv.prn, sv.snr, sv.elevation, sv.azimuth, used ? "*" : "");
        if (i % 6 == 5 || i + 1 == svs.num_svs) printf("\n");
    }
}

// One delivery tick, as the module's timer thread would make it.
void deliver(NmeaReaderState* reader, Totals* totals) {
    GpsLocation& loc = reader->location;
    if (loc.flags) {
        ++totals->fixes;
        print_fix(loc, totals->fixes);
        totals->track.add(loc, totals->last_used);
        if (loc.flags & GPS_LOCATION_HAS_LAT_LONG) {
            if (totals->have_first) totals->distance_m += metres_between(totals->last, loc);
            if (!totals->have_first) totals->first = loc;
            totals->have_first = true;
            totals->last = loc;
        }
        loc.flags = 0;
    }
    if (reader->satellites_changed) {
        ++totals->sv_reports;
        print_satellites(reader->satellites, totals->sv_reports);
        const GpsSvStatus& svs = reader->satellites;
        totals->last_used = svs.used_in_fix_mask ? out::sv_mask_count(svs.used_in_fix_mask) : -1;
        totals->sky.add(static_cast<double>(totals->bursts), svs);
        reader->satellites_changed = 0;
    }
}

void feed_burst(NmeaReaderState* reader, const std::string& burst, const Options& opt,
                Totals* totals) {
    if (burst.empty()) return;
    for (size_t pos = 0; pos < burst.size(); pos += opt.chunk) {
        nmea_reader_feed(reader, burst.data() + pos, std::min(opt.chunk, burst.size() - pos));
    }
    totals->bytes += burst.size();
    ++totals->bursts;
    deliver(reader, totals);
}

// The time of day a line carries (field 1 of GGA, RMC, ZDA and GNS, field 5
// of GLL), or "" for lines without one.
std::string time_key(const std::string& line) {
    size_t start = line[0] == '$' ? 1 : 0;
    if (line.size() < start + 6) return "";
    std::string type = line.substr(start + 2, 3);
    int field = type == "GLL"                                                        ? 5
                : (type == "GGA" || type == "RMC" || type == "ZDA" || type == "GNS") ? 1
                                                                                     : -1;
    if (field < 0) return "";
    size_t pos = start;
    for (int i = 0; i < field; ++i) {
        pos = line.find(',', pos);
        if (pos == std::string::npos) return "";
        ++pos;
    }
    size_t end = line.find_first_of(",*\r\n", pos);
    return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// The track and the picture, from what the replay delivered.
bool write_outputs(const Options& opt, const Totals& totals, out::OutputFile* gpx_file,
                   out::OutputFile* sky_file) {
    std::string name = strcmp(opt.path, "-") == 0 ? "standard input" : opt.path;
    std::string error;
    bool ok = true;
    if (gpx_file->is_open()) {
        if (gpx_file->write_and_close(totals.track.document("nmea_replay", name), &error)) {
            printf("gpx: %s\n", totals.track.summary(gpx_file->path()).c_str());
        } else {
            fprintf(stderr, "nmea_replay: %s\n", error.c_str());
            ok = false;
        }
    }
    if (sky_file->is_open()) {
        const out::SkyPicture& sky = totals.sky;
        if (sky_file->write_and_close(sky.document("Satellites in " + name), &error)) {
            printf("sky: %s\n", sky.summary(sky_file->path()).c_str());
        } else {
            fprintf(stderr, "nmea_replay: %s\n", error.c_str());
            ok = false;
        }
    }
    return ok;
}

int usage() {
    fprintf(stderr, "usage: nmea_replay [--chunk BYTES] [--gpx FILE] [--sky FILE] [NMEA]\n");
    return 2;
}

bool parse_args(int argc, char** argv, Options* opt) {
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--chunk") == 0 && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            long value = strtol(argv[++i], &end, 10);
            if (errno || !*argv[i] || *end || value < 1 || value > 65536) {
                fprintf(stderr, "nmea_replay: --chunk must be 1 to 65536: %s\n", argv[i]);
                return false;
            }
            opt->chunk = static_cast<size_t>(value);
        } else if (strcmp(argv[i], "--gpx") == 0 && i + 1 < argc) {
            opt->gpx_path = argv[++i];
        } else if (strcmp(argv[i], "--sky") == 0 && i + 1 < argc) {
            opt->sky_path = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return false;
        } else {
            break;
        }
    }
    if (i < argc) opt->path = argv[i++];
    return i == argc;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse_args(argc, argv, &opt)) return usage();
    bool from_stdin = strcmp(opt.path, "-") == 0;
    FILE* in = from_stdin ? stdin : fopen(opt.path, "rb");
    if (!in) {
        fprintf(stderr, "nmea_replay: cannot open %s: %s\n", opt.path, strerror(errno));
        return 1;
    }
    // Both files are opened now, so a path that cannot be written stops the
    // replay before it starts.
    out::OutputFile gpx_file, sky_file;
    std::string error;
    if ((opt.gpx_path && !gpx_file.open(opt.gpx_path, &error)) ||
        (opt.sky_path && !sky_file.open(opt.sky_path, &error))) {
        fprintf(stderr, "nmea_replay: %s\n", error.c_str());
        if (!from_stdin) fclose(in);
        return 1;
    }
    printf("replaying %s in chunks of up to %zu bytes\n", from_stdin ? "standard input" : opt.path,
           opt.chunk);
    printf("satellites are listed as prn:snr/elevation/azimuth, * when used in the fix\n");

    NmeaReaderState reader;
    nmea_reader_reset(&reader);
    Totals totals;
    // The replay has no clock: its time is the count of bursts, one per epoch.
    totals.sky.set_time_label("receiver epochs since the first satellite report (one burst each)");
    std::string burst, burst_key, line;
    char buffer[4096];
    bool read_error = false;
    for (;;) {
        size_t n = fread(buffer, 1, sizeof buffer, in);
        for (size_t i = 0; i < n; ++i) {
            line += buffer[i];
            if (buffer[i] != '\n' && line.size() < kMaxBurst) continue;
            std::string key = time_key(line);
            if (!key.empty() && key != burst_key) {
                if (!burst_key.empty()) {
                    feed_burst(&reader, burst, opt, &totals);
                    burst.clear();
                }
                burst_key = key;
            }
            burst += line;
            line.clear();
            if (burst.size() >= kMaxBurst) {
                feed_burst(&reader, burst, opt, &totals);
                burst.clear();
            }
        }
        if (n < sizeof buffer) {
            read_error = ferror(in) != 0;
            break;
        }
    }
    burst += line;  // a last line without its line feed stays ungathered, as on the port
    feed_burst(&reader, burst, opt, &totals);
    if (!from_stdin) fclose(in);
    if (read_error) {
        fprintf(stderr, "nmea_replay: cannot read %s\n", opt.path);
        return 1;
    }

    printf("replayed %zu bytes in %zu bursts: %zu fixes, %zu satellite reports\n", totals.bytes,
           totals.bursts, totals.fixes, totals.sv_reports);
    if (totals.have_first) {
        printf("first position %.6f %.6f at %s UTC\n", totals.first.latitude,
               totals.first.longitude, utc_text(totals.first.timestamp).c_str());
        printf("last position  %.6f %.6f at %s UTC, %.0f m travelled\n", totals.last.latitude,
               totals.last.longitude, utc_text(totals.last.timestamp).c_str(), totals.distance_m);
    } else {
        printf("no position received\n");
    }
    return write_outputs(opt, totals, &gpx_file, &sky_file) ? 0 : 1;
}
