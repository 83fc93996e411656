/*
 * Collects GPS locations and writes them out as GPX 1.1 text. GpxTrack::add keeps each location
 * that has a finite position on the globe and counts the off-globe ones. document() writes the
 * header, the metadata and one trkpt per kept point, in the order they were added. summary()
 * reports the same points and rejections in one line.
 */
#include "gpx_track.h"

#include <math.h>

#include "xml_text.h"

namespace corvane::gps_output {

const char kGpxExtensionNs[] = "urn:corvane:gps:gpx-extension:1";

namespace {

bool finite_in(double v, double lo, double hi) {
    return isfinite(v) && v >= lo && v <= hi;
}

// Each optional element is written only when its flag is set and its value is finite, so a missing
// or NaN value leaves the element out instead of writing a bad number.
std::string point_xml(const GpsLocation& l, int satellites_used) {
    // GPX wants longitude in [-180, 180); the module's 180 E is -180.
    double lon = l.longitude >= 180.0 ? l.longitude - 360.0 : l.longitude;
    std::string x = format("   <trkpt lat=\"%.9f\" lon=\"%.9f\">\n", l.latitude, lon);
    // The schema's order: ele, time, ..., sat, hdop, vdop, pdop, ..., extensions.
    if ((l.flags & GPS_LOCATION_HAS_ALTITUDE) && isfinite(l.altitude))
        x += format("    <ele>%.3f</ele>\n", l.altitude);
    x += "    <time>" + iso_time(l.timestamp) + "</time>\n";
    // -1 stands for an unknown count, so no sat element is written.
    if (satellites_used >= 0) x += format("    <sat>%d</sat>\n", satellites_used);
    // GPX limits a dilution of precision to 0..9999.999.
    if ((l.flags & GPS_LOCATION_HAS_ACCURACY) && finite_in(l.accuracy, 0, 9999.999))
        x += format("    <pdop>%.3f</pdop>\n", double(l.accuracy));
    // The extensions element is opened only when speed or bearing will go in it, so no empty
    // extensions block is ever written.
    bool speed = (l.flags & GPS_LOCATION_HAS_SPEED) && isfinite(l.speed);
    bool bearing = (l.flags & GPS_LOCATION_HAS_BEARING) && isfinite(l.bearing);
    if (speed || bearing) {
        x += "    <extensions>\n";
        if (speed) x += format("     <cv:speed>%.3f</cv:speed>\n", double(l.speed));
        if (bearing) x += format("     <cv:bearing>%.2f</cv:bearing>\n", double(l.bearing));
        x += "    </extensions>\n";
    }
    return x + "   </trkpt>\n";
}

}  // namespace

bool GpxTrack::add(const GpsLocation& location, int satellites_used) {
    // A location with no position is refused without being counted. rejected_ counts only
    // positions that are present but not on the globe, for example latitude 91 or a NaN longitude.
    if (!(location.flags & GPS_LOCATION_HAS_LAT_LONG)) return false;
    if (!finite_in(location.latitude, -90, 90) || !finite_in(location.longitude, -180, 180)) {
        ++rejected_;
        return false;
    }
    points_.push_back(Point{location, satellites_used});
    return true;
}

std::string GpxTrack::document(const std::string& creator, const std::string& name) const {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<gpx version=\"1.1\" creator=\"" + xml_text(creator) +
         "\"\n"
         "     xmlns=\"http://www.topografix.com/GPX/1/1\"\n"
         "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
         "     xmlns:cv=\"" +
         std::string(kGpxExtensionNs) +
         "\"\n"
         "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
         "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
    x += " <metadata>\n  <desc>Locations with a position, in the order the GPS module delivered "
         "them. cv:speed is in metres per second, cv:bearing in degrees from true north; pdop "
         "is the module's accuracy value.</desc>\n";
    x += " </metadata>\n";
    x += " <trk>\n  <name>" + xml_text(name) + "</name>\n";
    // An empty track still gets an empty trkseg, so the output stays well-formed and readers see a
    // track.
    if (points_.empty()) x += "  <desc>No position was delivered: the track is empty.</desc>\n";
    x += "  <trkseg>\n";
    for (const Point& p : points_) x += point_xml(p.location, p.satellites_used);
    x += "  </trkseg>\n </trk>\n</gpx>\n";
    return x;
}

std::string GpxTrack::summary(const std::string& path) const {
    std::string s = points_.empty()
                        ? "no position delivered: wrote an empty track to " + path
                        : "wrote " + std::to_string(points_.size()) + " track points to " + path;
    // The note is added only when at least one location was left out.
    if (rejected_) s += " (left out, not on the globe: " + std::to_string(rejected_) + ")";
    return s;
}

}  // namespace corvane::gps_output
