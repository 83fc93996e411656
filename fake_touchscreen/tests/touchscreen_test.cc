// fake_touchscreen as shipped, in devsandbox with a stand-in at /dev/uinput.
// This kernel has no uinput, so the stand-in is a plain file: it keeps the
// set-up record the program writes, and a trace of the program's own system
// calls shows the requests it makes on the device.
#include <corvane/testing/process.h>
#include <corvane/testing/sandbox.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "syscall_trace.h"

namespace corvane::touchscreen::testing {
namespace {

using corvane::testing::Argv;
using corvane::testing::Binds;
using corvane::testing::Process;
using corvane::testing::read_file;
using corvane::testing::TempDir;

constexpr size_t kSetupRecordSize = 1116;
constexpr const char* kErrorText = "Error opening uinput device.\n: No such file or directory\n";

std::string program_path() {
    return corvane::testing::binary_dir() + "/fake_touchscreen/fake_touchscreen";
}

// Awaits a condition the program brings about in its own time.
bool eventually(const std::function<bool()>& cond, int timeout_ms = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The legacy set-up record the device must receive: the name, then zeros
// (ids, effect count and the four 64-entry axis tables).
std::string expected_setup_record() {
    std::string record(kSetupRecordSize, '\0');
    memcpy(&record[0], "Fake Touchscreen", 16);
    return record;
}

// An empty regular file, to stand at /dev/uinput.
std::string make_stand_in(const TempDir& dir) {
    std::string path = dir.file("uinput");
    std::ofstream(path).flush();
    return path;
}

off_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class touchscreen : public ::testing::Test {
  protected:
    void SetUp() override { CORVANE_NEED_SANDBOX(); }
    Argv in_sandbox(const Binds& binds, const std::vector<std::string>& hides, const Argv& cmd) {
        return corvane::testing::sandbox_argv(binds, hides, cmd);
    }
};

TEST_F(touchscreen, writes_the_whole_setup_record_and_stays_alive) {
    TempDir dir;
    const std::string device = make_stand_in(dir);
    // Command-line arguments play no part.
    Process p(in_sandbox({{device, "/dev/uinput"}}, {},
                         corvane::testing::target({program_path(), "--help", "extra"})));
    ASSERT_TRUE(eventually([&] { return file_size(device) >= off_t(kSetupRecordSize); }))
        << "nothing written; stderr: " << p.err();
    EXPECT_EQ(read_file(device), expected_setup_record());
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.wait(1000), -1) << "the program ended: " << p.out() << p.err();
    EXPECT_EQ(p.err(), "");
    EXPECT_EQ(p.out(), "");
}

// How the program's own system calls are recorded. Natively strace traces
// it into a file. Under qemu-i386, ptrace would see qemu's host calls, and
// qemu turns down device requests it does not know (uinput's among them,
// with ENOSYS) without passing them on, so the guest's calls are taken from
// qemu's own -strace log instead, which records each call as the program
// made it. That log goes to standard error: written to a file (-D) it stays
// buffered while the program sleeps.
struct Tracer {
    Argv argv;
    bool on_stderr;
};

// program: the built binary and its arguments, without the emulator.
Tracer traced(const std::string& log, const Argv& program) {
    if (corvane::testing::is_emulated()) {
        Argv argv = corvane::testing::emulator();
        argv.push_back("-strace");
        argv.insert(argv.end(), program.begin(), program.end());
        return {argv, true};
    }
    Argv argv = {"strace", "-qq", "-e", "trace=open,openat,write,ioctl,close", "-e", "raw=ioctl",
                 "-o",     log,   "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    return {argv, false};
}

std::string trace_so_far(Process& p, const Tracer& tracer, const std::string& log) {
    if (!tracer.on_stderr) return read_file(log);
    p.wait_until([](const std::string&, const std::string&) { return false; }, 20);
    return p.err();
}

bool have_strace() {
    return corvane::testing::run({"strace", "-V"}).exit_code() == 0;
}

struct Request {
    const char* what;
    long long number;
    long long argument;
};

constexpr Request kRequests[] = {
    {"UI_SET_EVBIT EV_ABS", 0x40045564, 3},         {"UI_SET_ABSBIT ABS_X", 0x40045567, 0},
    {"UI_SET_ABSBIT ABS_Y", 0x40045567, 1},         {"UI_SET_EVBIT EV_KEY", 0x40045564, 1},
    {"UI_SET_KEYBIT BTN_TOUCH", 0x40045565, 0x14A}, {"UI_DEV_CREATE", 0x5501, 0},
};
constexpr size_t kRequestCount = sizeof kRequests / sizeof kRequests[0];

// The calls made on the descriptor of /dev/uinput, after its open.
struct DeviceCalls {
    const Syscall* open = nullptr;
    long long fd = -1;
    std::vector<const Syscall*> calls;
};

DeviceCalls device_calls(const std::vector<Syscall>& trace) {
    DeviceCalls found;
    for (const Syscall& call : trace) {
        if (!found.open) {
            bool is_open = call.name == "open" || call.name == "openat";
            size_t path_arg = call.name == "openat" ? 1 : 0;
            if (is_open && call.args.size() > path_arg + 1 &&
                call.args[path_arg] == "\"/dev/uinput\"") {
                found.open = &call;
                found.fd = result_number(call);
            }
            continue;
        }
        if (!call.args.empty() && number(call.args[0]) == found.fd) found.calls.push_back(&call);
    }
    return found;
}

size_t ioctl_count(const DeviceCalls& d) {
    size_t n = 0;
    for (const Syscall* c : d.calls) n += c->name == "ioctl";
    return n;
}

TEST_F(touchscreen, issues_the_setup_requests_in_order) {
    if (!corvane::testing::is_emulated() && !have_strace())
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string device = make_stand_in(dir);
    const std::string log = dir.file("trace");
    const Tracer tracer = traced(log, {program_path()});
    Process p(in_sandbox({{device, "/dev/uinput"}}, {}, tracer.argv));
    DeviceCalls d;
    std::vector<Syscall> trace;
    std::string text;
    ASSERT_TRUE(eventually([&] {
        text = trace_so_far(p, tracer, log);
        trace = parse_trace(text);
        d = device_calls(trace);
        return ioctl_count(d) >= kRequestCount;
    })) << "trace so far:\n"
        << text << "\nstderr: " << p.err();

    // Opened write-only; never created.
    const Syscall& open = *d.open;
    std::string flags = open.args[open.name == "openat" ? 2 : 1];
    std::set<std::string> flag_set;
    std::stringstream words(flags);
    for (std::string w; std::getline(words, w, '|');) flag_set.insert(w);
    flag_set.erase("O_LARGEFILE");  // added by some 32-bit C libraries; no effect here
    EXPECT_EQ(flag_set, std::set<std::string>{"O_WRONLY"}) << "open flags " << flags;
    ASSERT_GE(d.fd, 0);

    ASSERT_EQ(d.calls.size(), 1 + kRequestCount) << "calls on the device:\n" << text;
    const Syscall& write = *d.calls[0];
    EXPECT_EQ(write.name, "write");
    ASSERT_EQ(write.args.size(), 3u);
    EXPECT_EQ(number(write.args[2]), (long long)kSetupRecordSize);
    for (size_t i = 0; i < kRequestCount; ++i) {
        const Syscall& call = *d.calls[1 + i];
        SCOPED_TRACE(kRequests[i].what);
        EXPECT_EQ(call.name, "ioctl");
        ASSERT_EQ(call.args.size(), 3u);
        EXPECT_EQ(number(call.args[1]), kRequests[i].number);
        EXPECT_EQ(number(call.args[2]), kRequests[i].argument);
    }
    EXPECT_EQ(read_file(device), expected_setup_record());
    EXPECT_TRUE(p.running());
}

TEST_F(touchscreen, without_uinput_reports_the_error_and_stays_alive) {
    Process p(in_sandbox({}, {"/dev/uinput"}, corvane::testing::target({program_path()})));
    ASSERT_TRUE(p.wait_for_stderr(kErrorText, 30000)) << "stderr: " << p.err();
    // Still sleeping a second later, with nothing more to say.
    EXPECT_EQ(p.wait(1000), -1) << "the program ended";
    EXPECT_EQ(p.err(), kErrorText);
    EXPECT_EQ(p.out(), "");
}

// The device block the kernel lists for "Fake Touchscreen", or "".
std::string registered_device() {
    std::string all = read_file("/proc/bus/input/devices");
    size_t name = all.find("N: Name=\"Fake Touchscreen\"");
    if (name == std::string::npos) return "";
    size_t start = all.rfind("\n\n", name);
    start = start == std::string::npos ? 0 : start + 2;
    size_t end = all.find("\n\n", name);
    return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string line_starting(const std::string& block, const std::string& prefix) {
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
}

TEST_F(touchscreen, registers_a_real_input_device) {
    if (access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "this kernel has no usable uinput: /dev/uinput: " << strerror(errno);
    if (corvane::testing::is_emulated())
        GTEST_SKIP() << "qemu-user refuses uinput requests (ENOSYS) instead of passing them to "
                        "the kernel; the 64-bit build checks the device";
    if (!registered_device().empty())
        GTEST_SKIP() << "a \"Fake Touchscreen\" is already registered";

    Process p(corvane::testing::target({program_path()}));
    ASSERT_TRUE(eventually([] { return !registered_device().empty(); }))
        << "no device registered; stderr: " << p.err();
    const std::string block = registered_device();
    SCOPED_TRACE(block);
    EXPECT_EQ(line_starting(block, "I: "), "Bus=0000 Vendor=0000 Product=0000 Version=0000");
    // EV_SYN (always there), EV_KEY and EV_ABS.
    EXPECT_EQ(line_starting(block, "B: EV="), "b");
    EXPECT_EQ(line_starting(block, "B: ABS="), "3");
    // BTN_TOUCH (330) alone, in words of the kernel's long, most significant first.
    std::istringstream words(line_starting(block, "B: KEY="));
    std::vector<std::string> key_words;
    for (std::string w; words >> w;) key_words.push_back(w);
    const size_t bits = sizeof(long) * 8;
    ASSERT_EQ(key_words.size(), 330 / bits + 1);
    std::ostringstream top;
    top << std::hex << (1UL << (330 % bits));
    EXPECT_EQ(key_words.front(), top.str());
    for (size_t i = 1; i < key_words.size(); ++i) EXPECT_EQ(key_words[i], "0");
    EXPECT_TRUE(p.running());
}

}  // namespace
}  // namespace corvane::touchscreen::testing
