// Writes the built-in NMEA track (or a longer one) to standard output.
//   nmea_track_gen [SECONDS [FILE]]   (FILE defaults to standard output)
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nmea_track.h"

int main(int argc, char** argv) {
    int seconds = kBuiltinTrackSeconds;
    // More than two arguments is a usage error with exit status 2, the same status a bad SECONDS
    // gets.
    if (argc > 3) {
        fprintf(stderr, "usage: nmea_track_gen [SECONDS [FILE]]\n");
        return 2;
    }
    if (argc >= 2) {
        char* end = nullptr;
        long value = strtol(argv[1], &end, 10);
        // This rejects an empty argument, trailing characters such as "90s", and values outside 1
        // to 1000000, so the cast to int below cannot overflow.
        if (!*argv[1] || *end || value < 1 || value > 1000000) {
            fprintf(stderr, "nmea_track_gen: SECONDS must be 1 to 1000000: %s\n", argv[1]);
            return 2;
        }
        seconds = static_cast<int>(value);
    }
    std::string track = nmea_track_generate(seconds);
    FILE* out = argc == 3 ? fopen(argv[2], "wb") : stdout;
    if (!out) {
        fprintf(stderr, "nmea_track_gen: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    // A short write, a failed flush or a failed close each count as failure, so errors that stdio
    // holds back until flushing still give exit status 1.
    bool written = fwrite(track.data(), 1, track.size(), out) == track.size();
    if (fflush(out) != 0) written = false;
    if (out != stdout && fclose(out) != 0) written = false;
    if (!written) {
        fprintf(stderr, "nmea_track_gen: cannot write the track\n");
        return 1;
    }
    return 0;
}
