// Helpers behind the NMEA reader's number conversions, shared with its tests.
#pragma once

// Converts [start, end) when it is [+-]digits[.digits] (at least one digit,
// at most 15 characters) and gives the same double strtod would; false for
// every other form, which the caller then hands to strtod.
bool nmea_plain_decimal(const char* start, const char* end, double* out);

// Value of the two characters at p when both are digits, else -1.
int nmea_two_digits(const char* p);
