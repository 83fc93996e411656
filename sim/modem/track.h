// An NMEA track split into epochs: the sentences a receiver sends together
// for one fix, which the simulated modem writes in one go at each tick.
#pragma once

#include <string>
#include <vector>

namespace corvane::modem {

struct Track {
    std::vector<std::string> epochs;  // each: whole lines, every one ending in CR LF
};

// Splits NMEA text into epochs. Blank lines and '#' comments are dropped and
// every line gets the CR LF a modem sends. A new epoch starts at a sentence
// whose time of day differs from the one the current epoch carries; text
// without any time of day becomes one epoch per line.
Track split_track(const std::string& text);

// Reads and splits a file; false (with a reason) when it cannot be read or
// holds no sentence.
bool load_track(const std::string& path, Track* track, std::string* error);

}  // namespace corvane::modem
