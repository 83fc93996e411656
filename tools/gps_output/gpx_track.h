// A GPX 1.1 track of the locations the GPS module delivered: the ones with a
// position, in delivery order. Speed and bearing, for which GPX has no
// element, go into an extension in our own namespace (kGpxExtensionNs).
#pragma once

#include <hardware/gps.h>
#include <stddef.h>

#include <string>
#include <vector>

namespace corvane::gps_output {

extern const char kGpxExtensionNs[];

class GpxTrack {
  public:
    // Keeps a copy of `location` when it has a position. `satellites_used`
    // is the count of satellites the last satellite report marked as used,
    // or -1 when unknown (no report yet, or none marked). False when the
    // location was left out: no position, or one outside the globe.
    bool add(const GpsLocation& location, int satellites_used);

    size_t points() const { return points_.size(); }
    // Locations left out because their position was not a place on Earth.
    size_t rejected() const { return rejected_; }

    // The whole document. `creator` names the program, `name` the track
    // (the capture replayed, say).
    std::string document(const std::string& creator, const std::string& name) const;

    // One line for a person: how many points went to `path`, or that there
    // was no position and the track is empty.
    std::string summary(const std::string& path) const;

  private:
    struct Point {
        GpsLocation location;
        int satellites_used;
    };
    std::vector<Point> points_;
    size_t rejected_ = 0;
};

}  // namespace corvane::gps_output
