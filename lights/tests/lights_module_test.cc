// lights.corvane through the platform's loader, with a stand-in at the
// backlight's fixed path.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "module_access.h"
#include "sandboxed_test.h"

namespace corvane::lights::testing {
namespace {

using corvane::testing::read_file;
using corvane::testing::TempDir;

// The backlight's folder is there and writable, but holds no attribute: a
// module that created the file would succeed here.
Sandbox without_backlight_file(const TempDir& work) {
    std::string folder = work.file("backlight");
    mkdir(folder.c_str(), 0755);
    return {"", {}, {{folder, kBacklightFolder}}};
}
// Every write to /dev/full fails with ENOSPC, though it opens fine.
Sandbox with_full_device(const TempDir&) {
    return {"/dev/full", {}, {}};
}

std::string backlight_file() {
    return work_file("brightness");
}

TEST(lights_module, loader_finds_the_module_record) {
    if (!enter_sandbox(with_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->tag, 0x48574D54u);
    EXPECT_EQ(module->version_major, 1);
    EXPECT_EQ(module->version_minor, 0);
    EXPECT_STREQ(module->id, "lights");
    EXPECT_STREQ(module->name, "lights Module");
    EXPECT_STREQ(module->author, "Velmora, Inc.");
    ASSERT_NE(module->methods, nullptr);
    EXPECT_NE(module->methods->open, nullptr);
    for (uint32_t word : module->reserved) EXPECT_EQ(word, 0u);

    auto* lcd_file = static_cast<const char* const*>(dlsym(module->dso, "LCD_FILE"));
    ASSERT_NE(lcd_file, nullptr);
    EXPECT_STREQ(*lcd_file, "/sys/class/backlight/acpi_video0/brightness");
    EXPECT_NE(dlsym(module->dso, "init_g_lock"), nullptr);
}

TEST(lights_module, open_fills_a_new_record_each_time) {
    if (!enter_sandbox(with_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight first(module), second(module);
    ASSERT_EQ(first.open_result(), 0);
    ASSERT_EQ(second.open_result(), 0);
    EXPECT_NE(first.get(), second.get());
    for (const Backlight* b : {&first, &second}) {
        const light_device_t* light = b->get();
        EXPECT_EQ(light->common.tag, 0x48574454u);
        EXPECT_EQ(light->common.version, 0u);
        EXPECT_EQ(light->common.module, module);
        for (uint32_t word : light->common.reserved) EXPECT_EQ(word, 0u);
        EXPECT_NE(light->common.close, nullptr);
        EXPECT_NE(light->set_light, nullptr);
    }
}

TEST(lights_module, open_refuses_every_other_light) {
    if (!enter_sandbox(with_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    // Nothing may be allocated either: in the sanitizer build a record made
    // and dropped here shows up as a leak when this process ends.
    for (const char* name : {"keyboard", "buttons", "battery", "notifications", "attention",
                             "Backlight", "backlight ", "backligh", "backlight2", ""}) {
        SCOPED_TRACE(std::string("name \"") + name + "\"");
        hw_device_t sentinel;
        hw_device_t* device = &sentinel;
        EXPECT_EQ(module->methods->open(module, name, &device), -EINVAL);
        EXPECT_EQ(device, &sentinel);
    }
    hw_device_t sentinel;
    hw_device_t* device = &sentinel;
    EXPECT_EQ(module->methods->open(module, nullptr, &device), -EINVAL);
    EXPECT_EQ(device, &sentinel);
    EXPECT_EQ(module->methods->open(module, LIGHT_ID_BACKLIGHT, nullptr), -EINVAL);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_OWN_ALLOCATOR 1
#endif
#endif

#ifndef CORVANE_OWN_ALLOCATOR
// The module's calloc resolves to this one (exported from the test binary),
// so a test can make the record's allocation fail.
bool g_fail_calloc = false;
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" __attribute__((visibility("default"))) void* calloc(size_t count, size_t size) {
    if (g_fail_calloc) return nullptr;
    return __libc_calloc(count, size);
}
#endif

TEST(lights_module, open_reports_an_allocation_failure_and_stores_nothing) {
#ifdef CORVANE_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns the allocator; failing calloc is checked in the other "
                    "builds";
#else
    if (!enter_sandbox(with_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    hw_device_t sentinel;
    hw_device_t* device = &sentinel;
    g_fail_calloc = true;
    int rc = module->methods->open(module, LIGHT_ID_BACKLIGHT, &device);
    g_fail_calloc = false;
    EXPECT_EQ(rc, -ENOMEM);
    EXPECT_EQ(device, &sentinel);

    Backlight after(module);
    ASSERT_EQ(after.open_result(), 0);
    EXPECT_EQ(after.set(0xffffffff), 0);
    EXPECT_EQ(read_file(backlight_file()), "15\n");
#endif
}

struct ColourCase {
    uint32_t color;
    const char* written;
};

TEST(lights_module, colour_sets_level_from_its_luminance) {
    if (!enter_sandbox(with_backlight_file)) return;
    const ColourCase cases[] = {
        {0xFFFFFFFF, "15\n"},                        // white
        {0xFF000000, "0\n"},                         // black
        {0xFF808080, "7\n"},                         // mid grey
        {0xFFFF0000, "4\n"},                         // red
        {0xFF00FF00, "8\n"},                         // green
        {0xFF0000FF, "1\n"},                         // blue
        {0x00FFFFFF, "15\n"},                        // alpha plays no part
        {0x80000000, "0\n"},  {0xFFFEFEFE, "14\n"},  // greys: v / 17
        {0xFFEEEEEE, "14\n"}, {0xFFEDEDED, "13\n"}, {0xFF111111, "1\n"},
        {0xFF101010, "0\n"},  {0xFFFFFF00, "13\n"},  // yellow: (77 + 150) * 255 >> 8 = 226
        {0xFF00FFFF, "10\n"},                        // cyan: 178
    };
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight light(module);
    ASSERT_EQ(light.open_result(), 0);
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "colour 0x" << std::hex << c.color);
        empty_file(backlight_file());
        EXPECT_EQ(light.set(c.color), 0);
        EXPECT_EQ(read_file(backlight_file()), c.written);
    }
    EXPECT_EQ(read_file(log_path()), "") << "a working backlight logs nothing";
}

TEST(lights_module, missing_file_fails_every_call_warns_once_and_is_not_created) {
    if (!enter_sandbox(without_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight first(module), second(module);
    ASSERT_EQ(first.open_result(), 0);
    ASSERT_EQ(second.open_result(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first.set(0xFFFFFFFF), -ENOENT);
        EXPECT_EQ(second.set(0xFF000000), -ENOENT);
    }
    EXPECT_EQ(read_file(log_path()),
              "E/lights: write_int failed to open /sys/class/backlight/acpi_video0/brightness\n");
    struct stat st;
    EXPECT_NE(stat(kBacklightPath, &st), 0) << "the module created the attribute";
}

// The attribute takes each write whole, so the file is written from its
// start and never truncated: a longer old content shows through after it.
TEST(lights_module, level_is_written_over_the_old_content_without_truncating) {
    if (!enter_sandbox(with_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight light(module);
    ASSERT_EQ(light.open_result(), 0);
    std::ofstream(backlight_file()) << "abcdef\n";
    EXPECT_EQ(light.set(0xFFFFFFFF), 0);
    EXPECT_EQ(read_file(backlight_file()), "15\ndef\n");
    EXPECT_EQ(light.set(0xFF000000), 0);
    EXPECT_EQ(read_file(backlight_file()), "0\n\ndef\n");
}

TEST(lights_module, failed_write_is_reported_without_a_message) {
    if (!enter_sandbox(with_full_device)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight light(module);
    ASSERT_EQ(light.open_result(), 0);
    EXPECT_EQ(light.set(0xFFFFFFFF), -ENOSPC);
    EXPECT_EQ(light.set(0xFF000000), -ENOSPC);
    EXPECT_EQ(read_file(log_path()), "");
}

TEST(lights_module, partly_written_level_is_a_failure) {
    if (!enter_sandbox(with_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight light(module);
    ASSERT_EQ(light.open_result(), 0);
    // A file size limit of one byte lets "15\n" through only as "1".
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1, 1};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(light.set(0xFFFFFFFF), -EIO);
    EXPECT_EQ(read_file(backlight_file()), "1");
}

// The descriptor of this process other than mine that refers to the file
// at path, or -1.
int other_descriptor_for(const std::string& path, std::initializer_list<int> mine) {
    struct stat want;
    if (stat(path.c_str(), &want) != 0) return -1;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = readdir(dir)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == dirfd(dir)) continue;
        bool own = false;
        for (int m : mine) own |= (m == fd);
        // Through /proc, not fstat: the descriptor is another thread's,
        // which may close it at any moment.
        struct stat st;
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (!own && stat(link.c_str(), &st) == 0 && st.st_dev == want.st_dev &&
            st.st_ino == want.st_ino)
            found = fd;
    }
    closedir(dir);
    return found;
}

// The open flags /proc shows for a descriptor of this process (octal), or -1
// once it is gone.
long descriptor_flags(int fd) {
    std::string info = read_file("/proc/self/fdinfo/" + std::to_string(fd));
    size_t at = info.find("flags:");
    return at == std::string::npos ? -1 : strtol(info.c_str() + at + 6, nullptr, 8);
}

// The module holds its descriptor only for the length of one call, so a
// thread keeps setting levels until the descriptor has been seen open.
TEST(lights_module, backlight_descriptor_is_not_inherited_across_exec) {
    if (!enter_sandbox(with_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight light(module);
    ASSERT_EQ(light.open_result(), 0);

    std::atomic<bool> seen{false};
    std::atomic<int> failures{0};
    std::thread setter([&] {
        while (!seen)
            if (light.set(0xFFFFFFFF) != 0) ++failures;
    });
    long flags = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (flags < 0 && std::chrono::steady_clock::now() < deadline) {
        int held = other_descriptor_for(backlight_file(), {});
        // The descriptor may close between finding it and reading its
        // flags, or its number go to another file: then look again.
        if (held >= 0) {
            long f = descriptor_flags(held);
            if (f >= 0 && other_descriptor_for(backlight_file(), {}) == held) flags = f;
        }
    }
    seen = true;
    setter.join();

    ASSERT_GE(flags, 0) << "the module's descriptor never showed";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_NE(flags & O_CLOEXEC, 0) << "flags " << std::oct << flags;
}

// Something other than the attribute at the path, a FIFO that a process
// holds open but never drains, must not stall a call while it holds the
// lock, and with it every other caller: once the pipe is full each write
// fails at once.
TEST(lights_module, fifo_that_nobody_drains_stalls_no_caller) {
    if (!enter_sandbox(with_fifo)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    Backlight light(module);
    ASSERT_EQ(light.open_result(), 0);

    // Held open, the pipe keeps what is written (with no one holding it,
    // each close would drop the levels and it could never fill).
    int reader = open(work_file("brightness").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // More levels than the pipe holds ("15\n" is 3 bytes of 64 KiB).
    constexpr int kThreads = 4;
    constexpr int kCalls = 10000;
    std::atomic<int> finished{0}, succeeded{0}, would_block{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                int r = light.set(0xFFFFFFFF);
                ++(r == 0 ? succeeded : r == -EAGAIN ? would_block : other);
            }
            ++finished;
        });
    }
    // A hang, not a speed: the bound is far beyond any loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished < kThreads && std::chrono::steady_clock::now() < deadline) usleep(10000);
    const int finished_in_time = finished;
    // Stalled writers are released by draining the pipe, so every thread
    // ends either way.
    char sink[65536];
    while (finished < kThreads)
        if (read(reader, sink, sizeof sink) <= 0) usleep(1000);
    for (auto& th : threads) th.join();
    close(reader);

    EXPECT_EQ(finished_in_time, kThreads) << "callers stalled behind a full FIFO";
    EXPECT_GT(would_block, 0);
    EXPECT_GT(succeeded, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(read_file(log_path()), "") << "a failed write logs nothing";
}

}  // namespace
}  // namespace corvane::lights::testing
