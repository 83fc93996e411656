// The strtod fallback and the degrees-and-minutes conversion.
#include "nmea_number.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// The field is not zero-terminated, so it is copied first; callers keep it within
// NMEA_MAX_NUMBER_CHARS, which the scratch buffer holds with its terminator.
double nmea_strtod_field(const char* start, const char* end) {
    char scratch[NMEA_MAX_NUMBER_CHARS + 1];
    size_t len = static_cast<size_t>(end - start);
    memcpy(scratch, start, len);
    scratch[len] = '\0';
    return strtod(scratch, nullptr);
}

double nmea_degrees_of_ddmm(double value) {
    double degrees = value > 0 && value < 1e15
                         ? static_cast<double>(static_cast<int64_t>(
                               static_cast<double>(static_cast<int64_t>(value)) / 100))
                         : trunc(floor(value) / 100);
    // For 4807.038: degrees is 48, and 48 + 7.038 / 60 gives 48.1173.
    return degrees + (value - 100 * degrees) / 60;
}

double convert_from_hhmm(const char* start, const char* end) {
    // A field too long to convert gives 0.0, as str2float would.
    if (end - start > NMEA_MAX_NUMBER_CHARS) return 0.0;
    return nmea_degrees_of_ddmm(str2float(start, end));
}
