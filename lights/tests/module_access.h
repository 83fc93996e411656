// The module as the platform's lights service reaches it: through the loader
// and the records it hands out.
#pragma once

#include <corvane/testing/process.h>
#include <gtest/gtest.h>
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace corvane::lights::testing {

inline const hw_module_t* load_module() {
    const hw_module_t* module = nullptr;
    int rc = hw_get_module(LIGHTS_HARDWARE_MODULE_ID, &module);
    EXPECT_EQ(rc, 0) << "hw_get_module(\"lights\") from " << getenv("CORVANE_HW_PATH");
    return rc == 0 ? module : nullptr;
}

// One backlight record; closed through its own close at scope exit.
class Backlight {
  public:
    explicit Backlight(const hw_module_t* module) {
        hw_device_t* device = nullptr;
        rc_ = module->methods->open(module, LIGHT_ID_BACKLIGHT, &device);
        light_ = reinterpret_cast<light_device_t*>(device);
    }
    Backlight(const Backlight&) = delete;
    Backlight& operator=(const Backlight&) = delete;
    ~Backlight() {
        if (light_) light_->common.close(&light_->common);
    }
    int open_result() const { return rc_; }
    light_device_t* get() const { return light_; }

    int set(uint32_t color) const {
        light_state_t state = {};
        state.color = color;
        state.flashMode = LIGHT_FLASH_NONE;
        state.brightnessMode = BRIGHTNESS_MODE_USER;
        return light_->set_light(light_, &state);
    }

  private:
    int rc_ = -1;
    light_device_t* light_ = nullptr;
};

// Empties the stand-in, as the sysfs attribute holds nothing but the last
// value written.
inline void empty_file(const std::string& path) {
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
}

}  // namespace corvane::lights::testing
