// Reading the satellite masks the GPS module reports.
#pragma once

#include <hardware/gps.h>
#include <stdint.h>

namespace corvane::gps_output {

// Bit (32 - prn) modulo 32 stands for the satellite: PRN 1 is the top bit,
// PRN 32 the bottom one, and higher PRNs share the bits of lower ones.
inline bool sv_in_mask(uint32_t mask, int prn) {
    if (prn < 1) return false;
    return (mask >> ((32 - prn % 32) % 32)) & 1u;
}

inline int sv_mask_count(uint32_t mask) {
    return __builtin_popcount(mask);
}

}  // namespace corvane::gps_output
