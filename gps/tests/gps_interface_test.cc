// The module's tables as the platform sees them, loaded in-process through
// the hardware-module loader. Nothing here touches the modem.
#include <corvane/testing/process.h>
#include <gtest/gtest.h>
#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <stdlib.h>

#include <set>
#include <sstream>
#include <string>

#include "gps_harness.h"

using corvane::gps_harness::Harness;
using namespace corvane::testing;

namespace {

class gpsInterface : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { setenv("CORVANE_HW_PATH", (binary_dir() + "/hw").c_str(), 1); }
    void SetUp() override { ASSERT_TRUE(h.ok()) << h.error(); }
    Harness h;
};

TEST_F(gpsInterface, moduleRecord_identifiesTheGpsModule) {
    const hw_module_t* m = h.module();
    EXPECT_EQ(m->tag, uint32_t(HARDWARE_MODULE_TAG));
    EXPECT_EQ(m->version_major, 1);
    EXPECT_EQ(m->version_minor, 0);
    EXPECT_STREQ(m->id, "gps");
    EXPECT_STREQ(m->name, "GPS Module");
    EXPECT_STREQ(m->author, "Ostrane");
}

TEST_F(gpsInterface, open_givesAFreshDeviceWithoutCloseAndTheSameInterface) {
    gps_device_t* dev = h.device();
    EXPECT_EQ(dev->common.tag, uint32_t(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(dev->common.version, 0u);
    EXPECT_EQ(dev->common.module, h.module());
    EXPECT_EQ(dev->common.close, nullptr);

    hw_device_t* second = nullptr;
    ASSERT_EQ(h.module()->methods->open(h.module(), "anything", &second), 0);
    auto* dev2 = reinterpret_cast<gps_device_t*>(second);
    EXPECT_NE(dev2, dev);
    EXPECT_EQ(dev2->get_gps_interface, dev->get_gps_interface);
    EXPECT_EQ(dev2->get_gps_interface(dev2), h.gps());
    free(second);  // the platform owns device records
    EXPECT_EQ(h.gps()->size, sizeof(GpsInterface));
}

TEST_F(gpsInterface, getExtension_knowsExactlyTwoNames) {
    auto* xtra = static_cast<const GpsXtraInterface*>(h.gps()->get_extension("gps-xtra"));
    ASSERT_NE(xtra, nullptr);
    EXPECT_EQ(xtra->size, sizeof(GpsXtraInterface));
    auto* agps = static_cast<const AGpsInterface*>(h.gps()->get_extension("agps"));
    ASSERT_NE(agps, nullptr);
    EXPECT_EQ(agps->size, sizeof(AGpsInterface));
    for (const char* name : {"GPS-XTRA", "AGPS", "", "agps ", "gps", "supl"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(h.gps()->get_extension(name), nullptr);
    }
    EXPECT_EQ(h.gps()->get_extension(nullptr), nullptr);
}

TEST_F(gpsInterface, extensionsAndInjection_acceptEverythingAndNeverFail) {
    auto* xtra = static_cast<const GpsXtraInterface*>(h.gps()->get_extension("gps-xtra"));
    auto* agps = static_cast<const AGpsInterface*>(h.gps()->get_extension("agps"));
    GpsXtraCallbacks xcb{};
    AGpsCallbacks acb{};
    char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(xtra->init(&xcb), 0);
    EXPECT_EQ(xtra->inject_xtra_data(data, sizeof data), 0);
    agps->init(&acb);
    EXPECT_EQ(agps->data_conn_open("internet"), 0);
    EXPECT_EQ(agps->data_conn_closed(), 0);
    EXPECT_EQ(agps->data_conn_failed(), 0);
    EXPECT_EQ(agps->set_server(AGPS_TYPE_SUPL, "supl.example.org", 7275), 0);
    EXPECT_EQ(h.gps()->inject_time(1308147330250, 0, 10), 0);
    EXPECT_EQ(h.gps()->inject_location(52.5, 13.4, 10.0f), 0);
    h.gps()->delete_aiding_data(GPS_DELETE_ALL);
}

TEST_F(gpsInterface, beforeInit_sessionOperationsAreRefusedAndCleanupDoesNothing) {
    EXPECT_EQ(h.gps()->start(), -1);
    EXPECT_EQ(h.gps()->stop(), -1);
    EXPECT_EQ(h.gps()->set_position_mode(0, 0, 1000, 0, 0), -1);
    h.gps()->cleanup();
    EXPECT_EQ(h.gps()->start(), -1);
    EXPECT_EQ(h.gps()->init(nullptr), -1);
}

// Only the module record may leave the library; everything else is internal.
TEST(gpsExports, onlyHmiIsExported) {
    Result r = run({"nm", "-D", "--defined-only", binary_dir() + "/hw/gps.corvane.so"});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    const std::set<std::string> linker_made = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    std::set<std::string> exported;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::string name = line.substr(line.find_last_of(' ') + 1);
        // Sanitizer builds add weak function-type records (_ZTIF..., _ZTSF...)
        // for their checks of calls through function pointers.
        bool sanitizer_made = name.rfind("_ZTIF", 0) == 0 || name.rfind("_ZTSF", 0) == 0;
        if (!linker_made.count(name) && !sanitizer_made) exported.insert(name);
    }
    EXPECT_EQ(exported, std::set<std::string>{"HMI"}) << r.out;
}

}  // namespace
