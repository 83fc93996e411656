#include <corvane/testing/sandbox.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

using namespace corvane::testing;

class Devsandbox : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why = sandbox_skip_reason();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    Result sh(const Binds& binds, const std::vector<std::string>& hides,
              const std::string& script) {
        return run(sandbox_argv(binds, hides, {"/bin/sh", "-c", script}));
    }
    TempDir dir;
};

TEST_F(Devsandbox, bind_showsSourceAtMissingFixedPathsAndLeavesHostUntouched) {
    std::ofstream(dir.file("modem")) << "nmea";
    std::ofstream(dir.file("level")) << "0";
    Result r = sh({{dir.file("modem"), "/dev/ttyUSB3"},
                   {dir.file("modem"), "/dev/ttyUSB4"},
                   {dir.file("level"), "/sys/class/backlight/acpi_video0/brightness"}},
                  {},
                  "cat /dev/ttyUSB3 /dev/ttyUSB4 && echo 7 > "
                  "/sys/class/backlight/acpi_video0/brightness && "
                  "echo x > /dev/null && test -c /dev/null && test -d /dev/pts && "
                  "test -d /sys/class/net");
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, "nmeanmea");
    EXPECT_EQ(read_file(dir.file("level")), "7\n");
    struct stat st;
    EXPECT_NE(lstat("/dev/ttyUSB3", &st), 0);
    EXPECT_NE(lstat("/sys/class/backlight/acpi_video0", &st), 0);
}

TEST_F(Devsandbox, hide_removesPathInsideOnly) {
    Result r = sh({}, {"/dev/ptmx"}, "test ! -e /dev/ptmx && test -e /dev/null");
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    struct stat st;
    EXPECT_EQ(lstat("/dev/ptmx", &st), 0);
}

TEST_F(Devsandbox, exitStatus_isTheCommands) {
    EXPECT_EQ(sh({}, {}, "exit 3").exit_code(), 3);
    Result r = run(sandbox_argv({}, {}, {"/nonexistent/program"}));
    EXPECT_EQ(r.exit_code(), 127);
    EXPECT_NE(r.err.find("devsandbox: cannot run /nonexistent/program"), std::string::npos);
}

TEST_F(Devsandbox, badArguments_failSetUpWithUsage) {
    struct Case {
        Argv args;
    } cases[] = {{{"--bind", "nocolon", "--", "true"}},
                 {{"--bind", "/a:relative", "--", "true"}},
                 {{"--hide", "relative", "--", "true"}},
                 {{
                     "--",
                 }},
                 {{"--bogus", "--", "true"}}};
    for (auto& c : cases) {
        Argv argv = target({devsandbox_path()});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.exit_code(), 125);
        EXPECT_NE(r.err.find("usage: devsandbox"), std::string::npos);
    }
    Result r = sh({{dir.file("absent"), "/dev/ttyUSB3"}}, {}, "true");
    EXPECT_EQ(r.exit_code(), 125);
    EXPECT_NE(r.err.find("devsandbox: cannot use"), std::string::npos);
}
