// Generator of the built-in NMEA track: a car's receiver at 1 Hz, driving a
// short city route (stand, pull away, cruise, turn, speed up, curve, stop).
// The output is deterministic and identical on every ABI: it uses only
// basic floating-point operations, no library trigonometry.
#pragma once

#include <string>

// One second of receiver output per second of track: GGA, GSA, a GSV cycle,
// RMC, VTG and ZDA, each with its checksum and CR LF. Longer tracks repeat
// the route's legs and keep moving on from where they are.
std::string nmea_track_generate(int seconds);

// Seconds in the built-in track file.
constexpr int kBuiltinTrackSeconds = 90;
