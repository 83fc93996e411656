// lights.corvane: the tablet's lights module. It offers one light, the
// display backlight, driven through the ACPI video backlight's sysfs file,
// which takes a level from 0 to 15.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "backlight_level.h"

#define CORVANE_EXPORT __attribute__((visibility("default")))

extern "C" {

CORVANE_EXPORT extern const char* const LCD_FILE;
const char* const LCD_FILE = "/sys/class/backlight/acpi_video0/brightness";

CORVANE_EXPORT void init_g_lock(void);
CORVANE_EXPORT extern struct hw_module_t HMI;

}  // extern "C"

namespace {

// Serialises every brightness write, and guards already_warned.
pthread_mutex_t g_lock;
pthread_once_t g_init = PTHREAD_ONCE_INIT;
// Set once the first failure to open the brightness file has been logged, so
// a board without the file does not flood the log on every change.
int already_warned = 0;

// Writes value as one line of decimal text. 0 or a negative errno.
int write_int(const char* path, int value) {
    // O_CLOEXEC: the host process may fork and exec at any time from another
    // thread; the backlight descriptor must not leak into that child.
    // O_NONBLOCK: the sysfs attribute never blocks, but whatever else stands
    // at the path (a FIFO nobody drains) must not stall this call, and with
    // it every other caller waiting for the lock; such a write fails with
    // -EAGAIN instead.
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        if (already_warned == 0) {
            __android_log_print(ANDROID_LOG_ERROR, "lights", "write_int failed to open %s\n", path);
            already_warned = 1;
        }
        return -err;
    }
    char text[20];
    int len = snprintf(text, sizeof text, "%d\n", value);
    // One write call: the sysfs attribute takes each write as a whole new
    // value, so a level is never sent in pieces.
    ssize_t written = write(fd, text, size_t(len));
    int err = errno;
    close(fd);
    if (written < 0) return -err;
    // A partial level ("1" of "15\n") is not the requested brightness.
    if (written != len) return -EIO;
    return 0;
}

int set_light_backlight(struct light_device_t* /*dev*/, const struct light_state_t* state) {
    unsigned int color = state->color;
    pthread_mutex_lock(&g_lock);
    int level = corvane::lights::backlight_level(color);
    int result = write_int(LCD_FILE, level);
    pthread_mutex_unlock(&g_lock);
    return result;
}

int close_lights(struct hw_device_t* dev) {
    free(dev);
    return 0;
}

int open_lights(const struct hw_module_t* module, const char* name, struct hw_device_t** device) {
    // A caller without a name or a place for the record gets an error, not a
    // crash inside the lights service.
    if (name == nullptr || device == nullptr) return -EINVAL;
    if (strcmp(name, LIGHT_ID_BACKLIGHT) != 0) return -EINVAL;
    pthread_once(&g_init, init_g_lock);

    auto* dev = static_cast<light_device_t*>(calloc(1, sizeof(light_device_t)));
    // The caller reads the record only on success, so on failure nothing is
    // stored and the error says why.
    if (dev == nullptr) return -ENOMEM;
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.version = 0;
    dev->common.module = const_cast<struct hw_module_t*>(module);
    dev->common.close = close_lights;
    dev->set_light = set_light_backlight;
    *device = &dev->common;
    return 0;
}

struct hw_module_methods_t lights_module_methods = {
    /* open */ open_lights,
};

}  // namespace

extern "C" {

void init_g_lock(void) {
    pthread_mutex_init(&g_lock, nullptr);
}

struct hw_module_t HMI = {
    /* tag */ HARDWARE_MODULE_TAG,
    /* version_major */ 1,
    /* version_minor */ 0,
    /* id */ LIGHTS_HARDWARE_MODULE_ID,
    /* name */ "lights Module",
    /* author */ "Velmora, Inc.",
    /* methods */ &lights_module_methods,
    /* dso */ nullptr,
    /* reserved */ {},
};

}  // extern "C"
