// The modem link: ports, terminal settings and AT commands, seen from the
// simulated modem's side of the ports.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "gps_rig.h"

using namespace gps_test;

namespace {

using gps_modem = GpsRig;

TEST_F(gps_modem, init_sends_the_start_sequence_start_and_stop_nothing_cleanup_the_end) {
    start();
    ASSERT_EQ(harness->status_of("init"), 0);
    EXPECT_TRUE(modem->at_bytes_become(kStartSequence));
    ASSERT_EQ(harness->status_of("start"), 0);
    ASSERT_TRUE(harness->nth("status SESSION_BEGIN", 1));
    ASSERT_EQ(harness->status_of("stop"), 0);
    ASSERT_TRUE(harness->nth("status SESSION_END", 1));
    harness->command("cleanup", "cleanup done");
    EXPECT_TRUE(modem->at_bytes_become(kStartSequence + kEnd));
}

TEST_F(gps_modem, init_makes_both_ports_raw_lines_that_drop_carriage_returns) {
    start();
    // The simulated ports start with a serial driver's usual settings.
    Line before = parse_line(modem->command("termios data", "termios data"));
    ASSERT_TRUE(before.integer("iflag") & ICRNL);
    ASSERT_TRUE(before.integer("lflag") & ICANON);
    ASSERT_EQ(harness->status_of("init"), 0);
    for (const char* port : {"data", "at"}) {
        SCOPED_TRACE(port);
        Line t = parse_line(modem->command(std::string("termios ") + port, "termios"));
        long long iflag = t.integer("iflag");
        EXPECT_EQ(iflag & (INLCR | ICRNL), 0);
        EXPECT_EQ(iflag & (IGNCR | IXOFF), IGNCR | IXOFF);
        EXPECT_EQ(iflag & IXON, before.integer("iflag") & IXON) << "other bits are kept";
        EXPECT_EQ(t.integer("oflag") & ONLCR, 0);
        EXPECT_EQ(t.integer("oflag") & OPOST, before.integer("oflag") & OPOST);
        EXPECT_EQ(t.integer("lflag"), 0);
    }
    // And so a carriage return never reaches the platform or the reader.
    modem->send("$GPZDA,141530,15,06,2011,,*4C\r\n");
    std::string nmea;
    ASSERT_TRUE(harness->nth("nmea ", 1, &nmea));
    EXPECT_EQ(nmea.find("\\r"), std::string::npos) << nmea;
}

TEST_F(gps_modem, init_ignores_the_modems_replies_even_errors) {
    start({"--at-reply", "\\r\\nERROR\\r\\n"});
    ASSERT_EQ(harness->status_of("init"), 0);
    EXPECT_TRUE(modem->at_bytes_become(kStartSequence));
    ASSERT_TRUE(harness->nth("status ENGINE_ON", 1));
}

// A terminal whose settings cannot be read is used as it is: nothing may be
// written back, or the port would get whatever the stack held.
TEST_F(gps_modem, port_whose_settings_cannot_be_read_is_used_as_it_is) {
    HarnessOptions o;
    o.env = {{"LD_PRELOAD", binary_dir() + "/gps/tests/libgps_tcgets_fault.so"},
             {"CORVANE_FAIL_TCGETS", "/dev/ttyUSB3"}};
    start({}, {}, o);
    const std::string before = modem->command("termios data", "termios data");
    ASSERT_EQ(harness->status_of("init"), 0);
    EXPECT_EQ(modem->command("termios data", "termios data"), before);
    EXPECT_EQ(parse_line(modem->command("termios at", "termios at")).integer("lflag"), 0)
        << "the other port is set up as usual";
    EXPECT_EQ(harness->process().err().find("tcgets-fault"), std::string::npos)
        << harness->process().err();
    // The port still carries NMEA.
    modem->send("$GPZDA,141530,15,06,2011,,*4C\r\n");
    EXPECT_TRUE(harness->nth("nmea ", 1));
}

// Ports that are not terminals are used as they are: no settings, so the
// carriage returns stay.
TEST_F(gps_modem, ports_that_are_not_terminals_are_used_without_settings) {
    const std::string fifo = dir.file("nmea-fifo"), at_file = dir.file("at-file");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        int fd = open(at_file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    HarnessOptions o;
    o.binds = {{fifo, "/dev/ttyUSB3"}, {at_file, "/dev/ttyUSB4"}};
    start_harness(o);
    ASSERT_EQ(harness->status_of("init"), 0);
    EXPECT_EQ(read_file(at_file), kStartSequence);

    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // the module holds the read end
    ASSERT_GE(w, 0);
    const std::string zda = "$GPZDA,141530,15,06,2011,,*4C\r\n";
    ASSERT_EQ(write(w, zda.data(), zda.size()), ssize_t(zda.size()));
    close(w);
    std::string nmea;
    ASSERT_TRUE(harness->nth("nmea ", 1, &nmea));
    EXPECT_EQ(parse_line(nmea).get("text"), escape(zda));

    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(read_file(at_file), kStartSequence + kEnd);
}

// No modem: both messages for the port, init fails, and keeps failing at
// once until cleanup lets it try again.
TEST_F(gps_modem, init_with_the_modem_absent_fails_until_cleanup) {
    HarnessOptions o;
    o.hides = {"/dev/ttyUSB3", "/dev/ttyUSB4"};
    start_harness(o);
    ASSERT_EQ(harness->status_of("init"), -1);
    const std::string messages =
        "E/gps_huawei: could not open serial device /dev/ttyUSB3: No such file or directory\n"
        "E/gps_huawei: could not open gps serial device /dev/ttyUSB3: No such file or directory\n";
    EXPECT_EQ(harness->log(), messages);

    EXPECT_EQ(harness->status_of("init"), -1);
    EXPECT_EQ(harness->log(), messages) << "the second init must not try the ports";
    EXPECT_EQ(harness->status_of("start"), 0);
    EXPECT_EQ(harness->status_of("stop"), 0);
    EXPECT_EQ(harness->command("interval 500", "set_position_mode"), "set_position_mode -> 0");

    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(harness->status_of("start"), -1);
    EXPECT_EQ(harness->status_of("init"), -1);
    EXPECT_EQ(harness->log(), messages + messages);
    EXPECT_TRUE(harness->lines("status ").empty());
}

// The port's own message is logged before init's; init must still name the
// port's error, whatever the log call did to errno. Here the log cannot open
// its file (a folder) and falls back to standard error.
TEST_F(gps_modem, init_names_the_ports_error_even_when_the_log_fails) {
    HarnessOptions o;
    o.hides = {"/dev/ttyUSB3", "/dev/ttyUSB4"};
    o.log_file = dir.path();
    start_harness(o);
    ASSERT_EQ(harness->status_of("init"), -1);
    const std::string message =
        "E/gps_huawei: could not open gps serial device /dev/ttyUSB3: No such file or directory\n";
    EXPECT_TRUE(harness->process().wait_until(
        [&](const std::string&, const std::string& err) {
            return err.find(message) != std::string::npos;
        },
        kWaitMs))
        << harness->process().err();
}

TEST_F(gps_modem, init_with_only_the_at_port_absent_closes_the_data_port_again) {
    modem = std::make_unique<ModemSim>();
    ASSERT_TRUE(modem->ready);
    HarnessOptions o;
    o.binds = {{modem->data_path, "/dev/ttyUSB3"}};
    o.hides = {"/dev/ttyUSB4"};
    start_harness(o);
    harness->command("resources", "resources");
    Line before = parse_line(harness->lines("resources").back());
    ASSERT_EQ(harness->status_of("init"), -1);
    EXPECT_NE(harness->log().find("E/gps_huawei: could not open gps serial device /dev/ttyUSB4: "
                                  "No such file or directory\n"),
              std::string::npos)
        << harness->log();
    Line after = parse_line(harness->command("resources", "resources"));
    EXPECT_EQ(after.get("fds"), before.get("fds"));
}

// A port that refuses writes (here one that is always full) ends the command
// sequence at the first refusal instead of retrying for ever; init goes on.
TEST_F(gps_modem, at_port_refusing_writes_stops_the_sequence_but_init_succeeds) {
    modem = std::make_unique<ModemSim>();
    ASSERT_TRUE(modem->ready);
    HarnessOptions o;
    o.binds = {{modem->data_path, "/dev/ttyUSB3"}, {"/dev/full", "/dev/ttyUSB4"}};
    start_harness(o);
    ASSERT_EQ(harness->status_of("init"), 0);
    const std::string refused =
        "E/gps_huawei: could not write AT command to the modem: No space left on device\n";
    EXPECT_EQ(harness->log(), refused);
    ASSERT_TRUE(harness->nth("status ENGINE_ON", 1));
    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(harness->log(), refused + refused);
}

// Init failing after the ports are open (here: no descriptor left for the
// command sockets) closes everything, says goodbye to the modem and leaves
// the module as never initialised, so the next init tries again.
TEST_F(gps_modem, init_failing_at_the_socket_pair_tears_down_and_can_be_retried) {
    start();
    ASSERT_EQ(harness->command("fd-limit free 2", "fd-limit").find("failed"), std::string::npos);
    EXPECT_EQ(harness->status_of("init"), -1);
    harness->command("fd-limit reset", "fd-limit reset");
    // With no descriptor left the log line may have gone to stderr instead.
    const std::string message =
        "E/gps_huawei: could not create thread control socket pair: Too many open files\n";
    EXPECT_NE((harness->log() + harness->process().err()).find(message), std::string::npos)
        << harness->log() << harness->process().err();
    EXPECT_TRUE(modem->at_bytes_become(kStartSequence + kEnd));
    EXPECT_EQ(harness->status_of("start"), -1) << "not initialised any more";

    ASSERT_EQ(harness->status_of("init"), 0);
    EXPECT_TRUE(modem->at_bytes_become(kStartSequence + kEnd + kStartSequence));
    EXPECT_TRUE(harness->nth("status ENGINE_ON", 1));
}

// No descriptor left for the reader thread's event set (the ports and the
// sockets take the last four): the thread says so once and ends with
// ENGINE_OFF, never having reported ENGINE_ON; cleanup still works.
TEST_F(gps_modem, no_event_set_ends_the_reader_with_engine_off_and_one_message) {
    start();
    ASSERT_EQ(harness->command("fd-limit free 4", "fd-limit").find("failed"), std::string::npos);
    ASSERT_EQ(harness->status_of("init"), 0);
    ASSERT_TRUE(harness->nth("status ENGINE_OFF", 1));
    harness->command("fd-limit reset", "fd-limit reset");
    EXPECT_EQ(harness->statuses(), std::vector<std::string>{"ENGINE_OFF"});
    // With no descriptor left the log line may have gone to stderr instead.
    const std::string message =
        "E/gps_huawei: could not create the gps event set: Too many open files\n";
    const std::string logged = harness->log() + harness->process().err();
    const size_t first = logged.find(message);
    EXPECT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find(message, first + 1), std::string::npos) << logged;
    harness->command("cleanup", "cleanup done");
    EXPECT_EQ(harness->statuses().size(), 1u);
}

}  // namespace
