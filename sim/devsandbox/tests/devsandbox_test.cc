/*
 * Runs the devsandbox tool on shell scripts and checks both sides of it. Inside, bound files
 * appear at device paths that did not exist, hidden paths are gone and existing devices still
 * work, while the host keeps its own view. Further tests pin the exit statuses and the usage
 * errors. They also pin how a run's result and the environment decide whether a test may skip or
 * must fail.
 */
#include <corvane/testing/sandbox.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

using namespace corvane::testing;

class devsandbox : public ::testing::Test {
  protected:
    void SetUp() override { CORVANE_NEED_SANDBOX(); }
    Result sh(const Binds& binds, const std::vector<std::string>& hides,
              const std::string& script) {
        // Runs script under /bin/sh -c inside a devsandbox with these binds and hides; the Result
        // carries the exit code, output and error text.
        return run(sandbox_argv(binds, hides, {"/bin/sh", "-c", script}));
    }
    TempDir dir;
};

TEST_F(devsandbox, bind_shows_source_at_missing_fixed_paths_and_leaves_host_untouched) {
    std::ofstream(dir.file("modem")) << "nmea";
    std::ofstream(dir.file("level")) << "0";
    // These paths need not exist on the host: devsandbox then covers the deepest existing folder,
    // such as /dev, with a tmpfs. The checks on /dev/null, /dev/pts and /sys/class/net show that
    // folder's original entries, mounts below them included, were bound back.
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
    // The echo through the bound brightness path lands in the source file on the host.
    EXPECT_EQ(read_file(dir.file("level")), "7\n");
    struct stat st;
    // Holds only on a host without these paths; their absence here shows the mounts made inside
    // stayed private.
    EXPECT_NE(lstat("/dev/ttyUSB3", &st), 0);
    EXPECT_NE(lstat("/sys/class/backlight/acpi_video0", &st), 0);
}

TEST_F(devsandbox, hide_removes_path_inside_only) {
    // /dev is not yet a sandbox tmpfs, so hiding /dev/ptmx covers /dev with a copy that leaves out
    // ptmx but binds /dev/null back, while the host keeps /dev/ptmx.
    Result r = sh({}, {"/dev/ptmx"}, "test ! -e /dev/ptmx && test -e /dev/null");
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    struct stat st;
    EXPECT_EQ(lstat("/dev/ptmx", &st), 0);
}

TEST_F(devsandbox, exit_status_is_the_commands) {
    EXPECT_EQ(sh({}, {}, "exit 3").exit_code(), 3);
    // A program that cannot be run fails at execvp, giving 127 and a message naming it.
    Result r = run(sandbox_argv({}, {}, {"/nonexistent/program"}));
    EXPECT_EQ(r.exit_code(), 127);
    EXPECT_NE(r.err.find("devsandbox: cannot run /nonexistent/program"), std::string::npos);
}

TEST_F(devsandbox, bad_arguments_fail_set_up_with_usage) {
    struct Case {
        Argv args;
    } cases[] = {{{"--bind", "nocolon", "--", "true"}},
                 {{"--bind", "/a:relative", "--", "true"}},
                 {{"--hide", "relative", "--", "true"}},
                 {{
                     "--",
                 }},
                 {{"--bogus", "--", "true"}}};
    // Each list is malformed: no colon, a relative destination, a relative hide, nothing after --,
    // or an unknown option; every one must give 125 and the usage line.
    for (auto& c : cases) {
        Argv argv = target({devsandbox_path()});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.exit_code(), 125);
        EXPECT_NE(r.err.find("usage: devsandbox"), std::string::npos);
    }
    // Well-formed arguments with a missing source fail later, while binding, still with 125.
    Result r = sh({{dir.file("absent"), "/dev/ttyUSB3"}}, {}, "true");
    EXPECT_EQ(r.exit_code(), 125);
    EXPECT_NE(r.err.find("devsandbox: cannot use"), std::string::npos);
}

// What the tests make of devsandbox's answer: only "no namespaces here" may
// skip, and not where the sandbox is required.
TEST(sandbox_state, only_unavailable_skips_and_only_where_not_required) {
    struct Case {
        int status;  // raw wait status; -1 for a run that did not finish
        bool required;
        bool ready, may_skip;
        const char* why;
    } cases[] = {
        {0, false, true, false, ""},
        {0, true, true, false, ""},
        {77 << 8, false, false, true, "why"},
        {77 << 8, true, false, false, "the sandbox is required here"},
        {125 << 8, false, false, false, "devsandbox is broken: status 125"},
        {127 << 8, false, false, false, "devsandbox is broken: status 127"},
        {1 << 8, false, false, false, "devsandbox is broken: status 1"},
        {SIGSEGV, false, false, false, "devsandbox is broken: wait status"},
        {-1, false, false, false, "devsandbox is broken: it did not finish"},
    };
    // Only exit 77 where not required may skip; where required it fails instead. Any other
    // non-zero exit, a signal or an unfinished run counts as broken, with the status in the
    // reason, and the 77 case carries devsandbox's error text into the reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.required ? " required" : ""));
        Result r;
        r.status = c.status;
        r.err = "why\n";
        SandboxState s = sandbox_state_of(r, c.required);
        EXPECT_EQ(c.ready, s.ready);
        EXPECT_EQ(c.may_skip, s.may_skip);
        EXPECT_NE(s.why.find(c.why), std::string::npos) << s.why;
    }
}

TEST(sandbox_state, required_in_ci_or_when_asked_and_not_when_turned_off) {
    struct Case {
        const char* ci;       // nullptr: unset
        const char* require;  // nullptr: unset
        bool required;
    } cases[] = {
        {nullptr, nullptr, false}, {"", nullptr, false},  {"false", nullptr, false},
        {"true", nullptr, true},   {"1", nullptr, true},  {nullptr, "1", true},
        {"true", "0", false},      {nullptr, "0", false}, {"false", "1", true},
    };
    auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    const char* old_ci = getenv("CI");
    const char* old_require = getenv("CORVANE_REQUIRE_SANDBOX");
    // Copied because setenv may overwrite the storage getenv returned; both are restored after the
    // loop, which failing EXPECTs do not leave early.
    std::string saved_ci = old_ci ? old_ci : "", saved_require = old_require ? old_require : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("CI=") + (c.ci ? c.ci : "(unset)") +
                     " CORVANE_REQUIRE_SANDBOX=" + (c.require ? c.require : "(unset)"));
        set("CI", c.ci);
        set("CORVANE_REQUIRE_SANDBOX", c.require);
        // CORVANE_REQUIRE_SANDBOX overrides CI either way: 0 turns the requirement off even with
        // CI=true, 1 turns it on even with CI=false; otherwise only CI set to true or 1 requires
        // it.
        EXPECT_EQ(c.required, sandbox_required());
    }
    set("CI", old_ci ? saved_ci.c_str() : nullptr);
    set("CORVANE_REQUIRE_SANDBOX", old_require ? saved_require.c_str() : nullptr);
}
