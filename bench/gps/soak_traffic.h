// What the soak's simulated modem emits: epochs of NMEA sentences with a
// known position and time, and the kinds of damage a serial line shows.
#pragma once

#include <stdint.h>

#include <random>
#include <string>

namespace soak {

// One fix's worth of sentences: GGA, GSA, two GSV and RMC, in that order,
// each ending in CR LF. GGA and RMC carry the same position; RMC the time.
struct Epoch {
    int64_t id = 0;
    int64_t unix_ms = 0;  // what the module's location must say
    double latitude = 0, longitude = 0;
    std::string gga, rmc;  // the two position lines, without CR LF
    std::string text;      // everything the modem writes for the epoch
};

enum class Noise { Garbage, Binary, Overlong, Truncated };

class Traffic {
  public:
    Traffic(uint64_t seed, int64_t start_unix_ms);

    Epoch next_epoch(int64_t unix_ms);
    // A line of damage, ending in CR LF. None of them can set a position or
    // a time, whatever the line discipline leaves of them: no comma in
    // garbage and binary noise, overlong lines are dropped whole by the
    // reader, and truncated lines stop before the field that makes a GGA or
    // RMC count (fix quality, status).
    std::string noise(Noise kind);

    std::mt19937_64& rng() { return rng_; }
    double uniform(double low, double high);
    bool chance(double p) { return uniform(0, 1) < p; }

  private:
    std::mt19937_64 rng_;
    int64_t lat_units_, lon_units_;  // ten-thousandths of a minute of arc
    Epoch last_;
};

// The degrees the reader makes of a ddmm.mmmm field.
double degrees_of(const std::string& field);

}  // namespace soak
