// The strtod fallback and the degrees-and-minutes conversion.
#include "nmea_number.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

double nmea_strtod_field(const char* start, const char* end) {
    char scratch[NMEA_MAX_NUMBER_CHARS + 1];
    size_t len = static_cast<size_t>(end - start);
    memcpy(scratch, start, len);
    scratch[len] = '\0';
    return strtod(scratch, nullptr);
}

double convert_from_hhmm(const char* start, const char* end) {
    if (end - start > NMEA_MAX_NUMBER_CHARS) return 0.0;
    double value = str2float(start, end);
    // Whole degrees, cut toward zero in floating point: an integer cast would
    // be undefined for values no receiver sends but a corrupt line can.
    double degrees = trunc(floor(value) / 100);
    return degrees + (value - 100 * degrees) / 60;
}
