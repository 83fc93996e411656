// The GPS module in the tablet VM: loaded by the platform's loader in the
// location-service harness, on the real /dev/ttyUSB3 and /dev/ttyUSB4 of two
// emulated USB serial adapters (FTDI, ftdi_sio) whose host ends the modem
// simulator drives (vm/run.sh --modem). Then the modem pulled out
// mid-session, both adapters removed through qemu's monitor, and put back,
// twenty times.
#include <fstream>
#include <sstream>

#include "gps_rig.h"
#include "vm_control.h"

using namespace gps_test;
using corvane::vm::host_command;
using corvane::vm::now_ms;
using corvane::vm::wait_path;

namespace {

constexpr int kCycles = 20;

std::string at_record() {
    return read_file(corvane::vm::out_dir() + "/at.log");
}

// The harness as the platform's location service, straight on the guest's
// devices (no sandbox: the fixed paths are real here).
class vm_gps : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(corvane::vm::in_vm()) << "runs in the tablet VM only (vm/test.sh)";
        ASSERT_TRUE(wait_path("/dev/ttyUSB3", true)) << "no /dev/ttyUSB3";
        ASSERT_TRUE(wait_path("/dev/ttyUSB4", true)) << "no /dev/ttyUSB4";
        Process::Options opt;
        opt.env = {{"CORVANE_HW_PATH", binary_dir() + "/hw"},
                   {"CORVANE_LOG_FILE", dir.file("log")}};
        harness = std::make_unique<Driven>(target({harness_path()}), opt);
        ASSERT_TRUE(harness->expect("module ")) << harness->process().err();
    }
    void TearDown() override {
        if (harness && harness->process().running()) {
            harness->process().close_stdin();
            harness->process().wait(kWaitMs);
        }
    }
    int status_of(const std::string& cmd) {
        std::string reply = harness->command(cmd, cmd + " -> ");
        return atoi(reply.substr(reply.find("-> ") + 3).c_str());
    }
    size_t count(const std::string& prefix) { return harness->lines(prefix).size(); }
    bool wait_count(const std::string& prefix, size_t n, int timeout_ms = kWaitMs) {
        return harness->process().wait_until(
            [&](const std::string&, const std::string&) { return count(prefix) >= n; }, timeout_ms);
    }
    // init and start; the AT record grows by the start sequence; fixes come.
    void init_and_fix() {
        std::string before = at_record();
        size_t fixes = count("location ");
        ASSERT_EQ(status_of("init"), 0);
        ASSERT_EQ(harness->command("interval 250", "set_position_mode"), "set_position_mode -> 0");
        ASSERT_EQ(status_of("start"), 0);
        ASSERT_TRUE(wait_count("location ", fixes + 2)) << harness->process().out();
        // The host's record of the AT port, through the adapter.
        for (int i = 0; i < 200 && at_record().size() < before.size() + kStartSequence.size(); i++)
            usleep(10000);
        EXPECT_EQ(at_record(), before + kStartSequence);
    }
    void plug_back() {
        // One at a time, so that the NMEA port takes ttyUSB3 again.
        ASSERT_EQ(host_command("plug usb3"), "ok");
        ASSERT_TRUE(wait_path("/dev/ttyUSB3", true)) << "ttyUSB3 did not come back";
        ASSERT_EQ(host_command("plug usb4"), "ok");
        ASSERT_TRUE(wait_path("/dev/ttyUSB4", true)) << "ttyUSB4 did not come back";
    }
    Line resources() { return parse_line(harness->command("resources", "resources")); }
    // The resources once the thread count has come down to want's (joined
    // threads may take a moment to leave the task list), or after 5 s.
    Line settled(const Line& want) {
        Line now;
        for (int i = 0; i < 50; i++) {
            now = resources();
            if (now.integer("threads") <= want.integer("threads")) break;
            harness->command("sleep 100", "slept");
        }
        return now;
    }

    TempDir dir;
    std::unique_ptr<Driven> harness;
};

TEST_F(vm_gps, fixes_and_the_at_sequence_come_through_the_usb_serial_adapters) {
    init_and_fix();
    Line fix = parse_line(harness->lines("location ").back());
    EXPECT_NE(fix.get("lat"), "");
    EXPECT_TRUE(wait_count("sv ", 1)) << "no satellites";
    EXPECT_TRUE(wait_count("nmea ", 1)) << "no NMEA";
    std::string before = at_record();
    EXPECT_EQ(status_of("stop"), 0);
    harness->command("cleanup", "cleanup done");
    for (int i = 0; i < 200 && at_record().size() < before.size() + kEnd.size(); i++) usleep(10000);
    EXPECT_EQ(at_record(), before + kEnd);
    EXPECT_EQ(read_file(dir.file("log")), "");
}

TEST_F(vm_gps, modem_pulled_out_mid_session_twenty_times_engine_off_within_a_second_nothing_left) {
    Line alone = resources();  // the harness before the module ran
    // One cycle first: runtimes start helper threads of their own on first
    // use. Then the threads of that cycle must leave the task list.
    init_and_fix();
    harness->command("cleanup", "cleanup done");
    Line base = settled(alone);
    std::ostringstream times;
    double worst = 0;
    for (int cycle = 1; cycle <= kCycles; cycle++) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
        size_t offs = count("status ENGINE_OFF");
        init_and_fix();
        if (HasFatalFailure()) return;
        double t0 = now_ms();
        ASSERT_EQ(host_command("unplug-modem"), "ok");
        ASSERT_TRUE(wait_count("status ENGINE_OFF", offs + 1, 10000)) << harness->process().out();
        double took = now_ms() - t0;
        worst = std::max(worst, took);
        times << (cycle > 1 ? " " : "") << int(took);
        EXPECT_LT(took, 1000.0) << "ENGINE_OFF " << took << " ms after the unplug";
        // The platform cleans up once the modem is gone. The tablet's modem is
        // one USB device, whose two ports go at once; here they are two
        // adapters, which the guest's hub removes one after the other. A
        // cleanup between the two would write the AT port's end sequence to
        // an adapter already gone from the bus, and its close would wait for
        // that write to drain (closing_wait, 30 s) while the removal waits for
        // the close: docs/vm.md.
        ASSERT_TRUE(wait_path("/dev/ttyUSB3", false));
        ASSERT_TRUE(wait_path("/dev/ttyUSB4", false));
        harness->command("cleanup", "cleanup done");
        Line now = settled(base);
        EXPECT_EQ(now.get("fds"), base.get("fds"));
        EXPECT_EQ(now.get("threads"), base.get("threads"));
        plug_back();
        if (HasFatalFailure()) return;
    }
    // The figures for docs/vm.md: unplug (host command sent) to ENGINE_OFF.
    printf("unplug-to-ENGINE_OFF ms: %s (worst %d)\n", times.str().c_str(), int(worst));
    std::ofstream(corvane::vm::out_dir() + "/unplug-times.txt") << times.str() << "\n";
    init_and_fix();
    harness->command("cleanup", "cleanup done");
}

}  // namespace
