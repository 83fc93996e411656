// Numbers on the command line are read as atoi reads them: leading blanks,
// an optional sign, then decimal digits up to the first other character;
// text that does not begin with a number is 0. Unlike atoi, a number out of
// the 32-bit range is defined: it is clamped to INT32_MIN or INT32_MAX, the
// same on every target.
#pragma once

#include <cstdint>

int32_t to_int32(const char* text);
