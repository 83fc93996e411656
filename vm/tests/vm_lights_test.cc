// The lights module in the tablet VM, through the platform's loader, on the
// real /sys/class/backlight/acpi_video0 that the kernel's ACPI video driver
// makes from our SSDT (vm/backlight.asl): every colour of the lights tests
// sets the level the module computes, which the firmware then holds
// (actual_brightness, read back through _BQC) and which the host recorded
// from _BCM (vm-out/backlight.log, through the isa-debugcon port). With the
// driver unloaded the attribute is gone: the missing-file path.
#include <corvane/testing/process.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "backlight_level.h"
#include "module_access.h"
#include "vm_control.h"

namespace {

using corvane::lights::backlight_level;
using corvane::lights::testing::Backlight;
using corvane::lights::testing::load_module;
using corvane::testing::read_file;

const std::string kFolder = "/sys/class/backlight/acpi_video0";

// The last level the firmware's _BCM was given, as the host recorded it.
int last_recorded_level() {
    std::string record = read_file(corvane::vm::out_dir() + "/backlight.log");
    if (record.size() < 3) return -1;
    size_t end = record.size() - 1;  // the newline
    size_t start = record.rfind('\n', end - 1);
    return atoi(record.substr(start == std::string::npos ? 0 : start + 1).c_str());
}

class vm_lights : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(corvane::vm::in_vm()) << "runs in the tablet VM only (vm/test.sh)";
        log_ = dir_.file("log");
        setenv("CORVANE_LOG_FILE", log_.c_str(), 1);
        setenv("CORVANE_HW_PATH", (corvane::testing::binary_dir() + "/lights").c_str(), 1);
    }
    std::string log_;
    corvane::testing::TempDir dir_;
};

TEST_F(vm_lights, every_colour_reaches_the_firmware_at_the_modules_level) {
    ASSERT_EQ(read_file(kFolder + "/max_brightness"), "15\n");
    ASSERT_EQ(read_file(kFolder + "/type"), "firmware\n");
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight light(module);
    ASSERT_EQ(light.open_result(), 0);
    // The lights tests' colours; white and black first so that every level
    // below differs from the one before it at least once.
    const uint32_t colours[] = {0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFFFF0000, 0xFF00FF00,
                                0xFF0000FF, 0x00FFFFFF, 0x80000000, 0xFFFEFEFE, 0xFFEEEEEE,
                                0xFFEDEDED, 0xFF111111, 0xFF101010, 0xFFFFFF00, 0xFF00FFFF};
    for (uint32_t colour : colours) {
        SCOPED_TRACE(::testing::Message() << "colour 0x" << std::hex << colour);
        int level = backlight_level(colour);
        EXPECT_EQ(light.set(colour), 0);
        EXPECT_EQ(read_file(kFolder + "/actual_brightness"), std::to_string(level) + "\n");
        EXPECT_EQ(read_file(kFolder + "/brightness"), std::to_string(level) + "\n");
        EXPECT_EQ(last_recorded_level(), level);
    }
    EXPECT_EQ(read_file(log_), "") << "a working backlight logs nothing";
}

TEST_F(vm_lights, with_the_driver_unloaded_the_missing_file_path) {
    ASSERT_EQ(system("modprobe -r video"), 0);
    struct stat st;
    ASSERT_NE(stat(kFolder.c_str(), &st), 0) << "the backlight is still there";
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    {
        Backlight light(module);
        ASSERT_EQ(light.open_result(), 0);
        EXPECT_EQ(light.set(0xFFFFFFFF), -ENOENT);
        EXPECT_EQ(light.set(0xFF000000), -ENOENT);
    }
    EXPECT_EQ(read_file(log_),
              "E/lights: write_int failed to open /sys/class/backlight/acpi_video0/brightness\n");
    // The driver back, for whatever runs next in this guest.
    EXPECT_EQ(system("modprobe video"), 0);
    EXPECT_TRUE(corvane::vm::wait_path(kFolder, true));
}

}  // namespace
