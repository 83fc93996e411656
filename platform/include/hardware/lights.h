// The platform's lights interface: the device record a lights module's open
// returns and the state the lights service hands to set_light. Layouts are
// the platform's ABI.
#pragma once

#include <hardware/hardware.h>

#ifdef __cplusplus
extern "C" {
#endif

// The module id the loader is asked for.
#define LIGHTS_HARDWARE_MODULE_ID "lights"

// Names of the lights a module may be opened for.
#define LIGHT_ID_BACKLIGHT "backlight"
#define LIGHT_ID_KEYBOARD "keyboard"
#define LIGHT_ID_BUTTONS "buttons"
#define LIGHT_ID_BATTERY "battery"
#define LIGHT_ID_NOTIFICATIONS "notifications"
#define LIGHT_ID_ATTENTION "attention"

// flashMode values.
#define LIGHT_FLASH_NONE 0
#define LIGHT_FLASH_TIMED 1
#define LIGHT_FLASH_HARDWARE 2

// brightnessMode values.
#define BRIGHTNESS_MODE_USER 0
#define BRIGHTNESS_MODE_SENSOR 1

typedef struct light_state_t {
    // 0xAARRGGBB.
    unsigned int color;
    int flashMode;
    int flashOnMS;
    int flashOffMS;
    int brightnessMode;
} light_state_t;

typedef struct light_device_t {
    struct hw_device_t common;
    // 0 or a negative errno.
    int (*set_light)(struct light_device_t* dev, const struct light_state_t* state);
} light_device_t;

#ifdef __cplusplus
}
#endif

#if defined(__i386__)
#ifdef __cplusplus
static_assert(sizeof(light_state_t) == 20, "light_state_t layout");
static_assert(sizeof(light_device_t) == 68, "light_device_t layout");
#else
_Static_assert(sizeof(light_state_t) == 20, "light_state_t layout");
_Static_assert(sizeof(light_device_t) == 68, "light_device_t layout");
#endif
#endif
