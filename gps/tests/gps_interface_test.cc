// The module's tables as the platform sees them, loaded in-process through
// the hardware-module loader. Nothing here touches the modem.
#include <corvane/testing/process.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <stdlib.h>

#include <string>

#include "gps_harness.h"

using corvane::gps_harness::Harness;
using namespace corvane::testing;

namespace {

// Each test gets its own Harness, built after the suite has set the module search path; if loading
// failed, SetUp stops the test and prints the harness's error text.
class gps_interface : public ::testing::Test {
  protected:
    // Runs once, before any test's Harness member is constructed, so the in-process loader looks
    // in the built "hw" folder under the binary directory.
    static void SetUpTestSuite() { setenv("CORVANE_HW_PATH", (binary_dir() + "/hw").c_str(), 1); }
    void SetUp() override { ASSERT_TRUE(h.ok()) << h.error(); }
    Harness h;
};

TEST_F(gps_interface, module_record_identifies_the_gps_module) {
    const hw_module_t* m = h.module();
    EXPECT_EQ(m->tag, uint32_t(HARDWARE_MODULE_TAG));
    EXPECT_EQ(m->version_major, 1);
    EXPECT_EQ(m->version_minor, 0);
    EXPECT_STREQ(m->id, "gps");
    EXPECT_STREQ(m->name, "GPS Module");
    EXPECT_STREQ(m->author, "Ostrane");
}

TEST_F(gps_interface, open_gives_a_fresh_device_without_close_and_the_same_interface) {
    gps_device_t* dev = h.device();
    EXPECT_EQ(dev->common.tag, uint32_t(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(dev->common.version, 0u);
    EXPECT_EQ(dev->common.module, h.module());
    EXPECT_EQ(dev->common.close, nullptr);

    hw_device_t* second = nullptr;
    // The id passed here is not "gps", yet open is expected to return 0 and a second, distinct
    // record whose interface table is the same one.
    ASSERT_EQ(h.module()->methods->open(h.module(), "anything", &second), 0);
    auto* dev2 = reinterpret_cast<gps_device_t*>(second);
    EXPECT_NE(dev2, dev);
    EXPECT_EQ(dev2->get_gps_interface, dev->get_gps_interface);
    EXPECT_EQ(dev2->get_gps_interface(dev2), h.gps());
    free(second);  // the platform owns device records
    EXPECT_EQ(h.gps()->size, sizeof(GpsInterface));
}

TEST_F(gps_interface, get_extension_knows_exactly_two_names) {
    auto* xtra = static_cast<const GpsXtraInterface*>(h.gps()->get_extension("gps-xtra"));
    ASSERT_NE(xtra, nullptr);
    EXPECT_EQ(xtra->size, sizeof(GpsXtraInterface));
    auto* agps = static_cast<const AGpsInterface*>(h.gps()->get_extension("agps"));
    ASSERT_NE(agps, nullptr);
    EXPECT_EQ(agps->size, sizeof(AGpsInterface));
    // Only the exact, lower-case names match: a different case, a trailing space, an empty string
    // or another extension name all give null.
    for (const char* name : {"GPS-XTRA", "AGPS", "", "agps ", "gps", "supl"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(h.gps()->get_extension(name), nullptr);
    }
    EXPECT_EQ(h.gps()->get_extension(nullptr), nullptr);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// In sanitizer builds the calloc replacement below is left out, and the allocation-failure test
// skips itself.
#define CORVANE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_OWN_ALLOCATOR 1
#endif
#endif

}  // namespace

#ifndef CORVANE_OWN_ALLOCATOR
// The module's calloc resolves to this one (exported from the test binary),
// so a test can make the device record's allocation fail.
static bool g_fail_calloc = false;
extern "C" void* __libc_calloc(size_t count, size_t size);
// While the flag is clear, every call is passed straight to glibc's own calloc, so only the call
// made while the flag is set fails.
extern "C" __attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
    if (g_fail_calloc) return nullptr;
    return __libc_calloc(count, size);
}
#endif

namespace {

TEST_F(gps_interface, open_reports_an_allocation_failure_and_stores_nothing) {
#ifdef CORVANE_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns the allocator; failing calloc is checked in the other "
                    "builds";
#else
    // The out pointer starts at a local sentinel, so the test can see that a failed open leaves it
    // untouched.
    hw_device_t sentinel;
    hw_device_t* device = &sentinel;
    g_fail_calloc = true;
    int rc = h.module()->methods->open(h.module(), "gps", &device);
    // The flag is cleared straight after open, so only the device record's allocation fails and
    // the test's own later allocations do not.
    g_fail_calloc = false;
    EXPECT_EQ(rc, -ENOMEM);
    EXPECT_EQ(device, &sentinel);
#endif
}

TEST_F(gps_interface, before_init_session_operations_are_refused_and_cleanup_does_nothing) {
    EXPECT_EQ(h.gps()->start(), -1);
    EXPECT_EQ(h.gps()->stop(), -1);
    EXPECT_EQ(h.gps()->set_position_mode(0, 0, 1000, 0, 0), -1);
    h.gps()->cleanup();
    EXPECT_EQ(h.gps()->start(), -1);
    // A null callback table is refused as well, even after cleanup.
    EXPECT_EQ(h.gps()->init(nullptr), -1);
}

}  // namespace
