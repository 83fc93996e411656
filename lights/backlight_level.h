// The backlight level for a light colour: the colour's luminance (ITU-R 601
// weights scaled to 256) brought down from 0..255 to the panel's 0..15.
#pragma once

#include <stdint.h>

namespace corvane::lights {

inline int backlight_level(uint32_t argb) {
    // The alpha byte is not brightness; only the colour counts.
    uint32_t red = (argb >> 16) & 0xff;
    uint32_t green = (argb >> 8) & 0xff;
    uint32_t blue = argb & 0xff;
    uint32_t luminance = (77 * red + 150 * green + 29 * blue) >> 8;
    return int(luminance / 17);
}

}  // namespace corvane::lights
