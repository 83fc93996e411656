/*
 * Reads an NMEA text and cuts it into epochs, the blocks of bytes the simulator writes one per
 * period. split_track groups consecutive sentences by the time of day that RMC, GGA, ZDA, GNS
 * (field 1) or GLL (field 5) carry, and sentences without a time join the epoch in progress.
 * load_track reads a whole file and refuses one that yields no epoch.
 */
#include "track.h"

#include <fstream>
#include <sstream>

namespace corvane::modem {

namespace {

// Field n of a sentence (0 is the address field), or "" when missing.
std::string field(const std::string& line, int n) {
    // For "$GPRMC,123519,A*6C", n=1 stops after the first comma and yields "123519", and n=2
    // yields "A" because '*' also ends a field.
    size_t start = 0;
    for (int i = 0; i < n; i++) {
        start = line.find(',', start);
        if (start == std::string::npos) return "";
        start++;
    }
    size_t end = line.find_first_of(",*", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The time of day a sentence carries, or "" for sentences without one.
std::string time_of_day(const std::string& line) {
    std::string address = field(line, 0);
    if (address.size() < 6) return "";
    // Index 0 is '$' and 1–2 the talker, so "$GPRMC" gives "RMC".
    std::string type = address.substr(3, 3);
    if (type == "RMC" || type == "GGA" || type == "ZDA" || type == "GNS") return field(line, 1);
    if (type == "GLL") return field(line, 5);
    return "";
}

}  // namespace

Track split_track(const std::string& text) {
    Track track;
    std::istringstream in(text);
    std::string epoch, epoch_time;
    bool any_time = false;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string t = time_of_day(line);
        any_time |= !t.empty();
        // A split needs a timed current epoch, so a timed line after untimed leading lines joins
        // them rather than starting anew.
        bool new_epoch = !epoch.empty() && !t.empty() && !epoch_time.empty() && t != epoch_time;
        if (new_epoch) {
            track.epochs.push_back(epoch);
            epoch.clear();
            epoch_time.clear();
        }
        if (!t.empty()) epoch_time = t;
        // Every sentence leaves with CRLF, whatever ending it came with.
        epoch += line + "\r\n";
    }
    if (!epoch.empty()) track.epochs.push_back(epoch);
    if (!any_time) {
        // No time of day anywhere: one line per epoch.
        Track lines;
        for (const std::string& e : track.epochs) {
            std::istringstream each(e);
            // getline stops at '\n' and keeps the '\r', so adding "\n" restores CRLF.
            for (std::string l; std::getline(each, l);) lines.epochs.push_back(l + "\n");
        }
        return lines;
    }
    return track;
}

bool load_track(const std::string& path, Track* track, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    *track = split_track(text.str());
    if (track->epochs.empty()) {
        *error = path + " holds no NMEA sentence";
        return false;
    }
    return true;
}

}  // namespace corvane::modem
