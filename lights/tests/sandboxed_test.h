// Runs a test's body inside devsandbox, where a file of the test's choosing
// stands at the backlight's fixed path. The module opens that path itself,
// so the body must run in the sandbox's mount namespace: the test binary
// starts itself again there, filtered to the one test, and reports what that
// run reported. A fresh process per test also gives every body a freshly
// loaded module (its warn-once flag and lock start anew).
#pragma once

#include <corvane/testing/process.h>
#include <corvane/testing/sandbox.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane::lights::testing {

using corvane::testing::Binds;

inline constexpr const char* kBacklightPath = "/sys/class/backlight/acpi_video0/brightness";
inline constexpr const char* kInsideVar = "CORVANE_LIGHTS_TEST_INSIDE";
inline constexpr const char* kWorkVar = "CORVANE_LIGHTS_TEST_WORK";

inline bool inside_sandbox() {
    const char* v = getenv(kInsideVar);
    return v && *v;
}

// The folder the outer run made for this test; visible inside as well.
inline std::string work_dir() {
    const char* v = getenv(kWorkVar);
    return v ? v : "";
}
inline std::string work_file(const std::string& name) {
    return work_dir() + "/" + name;
}
inline std::string log_path() {
    return work_file("log");
}

inline std::string self_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    return buf;
}

struct Sandbox {
    // What stands at the backlight path: made by prepare() in the work
    // folder, empty for none (the path is then hidden).
    std::string backlight_source;
    std::vector<std::string> hides;
    Binds binds;  // further sources at fixed paths
};

inline constexpr const char* kBacklightFolder = "/sys/class/backlight/acpi_video0";

// A regular file standing in for the backlight attribute.
inline Sandbox with_backlight_file(const corvane::testing::TempDir& work) {
    std::string path = work.file("brightness");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    return {path, {}, {}};
}

// A FIFO at the backlight path: a write into it stays in order and whole,
// and a full one stalls the module's write for as long as the test likes.
inline Sandbox with_fifo(const corvane::testing::TempDir& work) {
    std::string path = work.file("brightness");
    mkfifo(path.c_str(), 0644);
    return {path, {}, {}};
}

// Runs the current test again, inside the sandbox, and records its outcome.
template <typename Prepare>
void run_inside(Prepare prepare) {
    CORVANE_NEED_SANDBOX();

    corvane::testing::TempDir work;
    Sandbox box = prepare(work);
    Binds binds = box.binds;
    if (!box.backlight_source.empty()) binds.push_back({box.backlight_source, kBacklightPath});
    if (box.backlight_source.empty()) box.hides.push_back(kBacklightPath);

    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    corvane::testing::Process::Options opt;
    opt.env = {{kInsideVar, "1"},
               {kWorkVar, work.path()},
               {"CORVANE_HW_PATH", corvane::testing::binary_dir() + "/lights"},
               {"CORVANE_LOG_FILE", work.file("log")}};
    opt.pipe_stdin = false;
    corvane::testing::Process inner(
        corvane::testing::sandbox_argv(binds, box.hides,
                                       corvane::testing::target({self_exe(), filter})),
        opt);
    int status = inner.wait(120000);
    const std::string transcript = inner.out() + inner.err();
    if (status == -1) FAIL() << "the sandboxed run did not finish:\n" << transcript;
    if (inner.out().find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "skipped inside the sandbox:\n" << inner.out();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        inner.out().find("[  PASSED  ] 1 test.") == std::string::npos)
        FAIL() << "the sandboxed run failed (status " << status << "):\n" << transcript;
}

// In the inner run: true, and the body goes on. In the outer run: runs the
// body inside the sandbox (prepare makes the work folder's stand-ins) and
// returns false; the caller then returns.
template <typename Prepare>
bool enter_sandbox(Prepare prepare) {
    if (inside_sandbox()) return true;
    run_inside(prepare);
    return false;
}

}  // namespace corvane::lights::testing
