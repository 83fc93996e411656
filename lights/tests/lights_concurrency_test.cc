// Many threads setting the backlight through several records at once: the
// module's one lock must keep every level whole and none may be lost.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "module_access.h"
#include "sandboxed_test.h"

namespace corvane::lights::testing {
namespace {

using corvane::testing::read_file;

constexpr int kThreads = 8;
constexpr int kRecords = 3;
constexpr int kCallsPerThread = 150;
// Colours with one- and two-digit levels, so a torn or merged write would
// show as a wrong line.
constexpr uint32_t kColours[] = {0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFFFF0000,
                                 0xFF00FF00, 0xFFEEEEEE, 0xFF111111, 0xFF00FFFF};
constexpr const char* kLevels[] = {"15", "0", "7", "4", "8", "14", "1", "10"};
constexpr size_t kColourCount = sizeof kColours / sizeof kColours[0];

uint32_t colour_for(int thread, int call) {
    return kColours[(thread + call) % kColourCount];
}

// Runs kThreads threads, each setting colours through one of kRecords
// records; returns how many calls failed.
int hammer(const hw_module_t* module) {
    std::vector<std::unique_ptr<Backlight>> records;
    for (int r = 0; r < kRecords; ++r) {
        records.push_back(std::make_unique<Backlight>(module));
        if (records.back()->open_result() != 0) return -1;
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Backlight& light = *records[t % kRecords];
            for (int i = 0; i < kCallsPerThread; ++i)
                if (light.set(colour_for(t, i)) != 0) ++failures;
        });
    }
    for (auto& th : threads) th.join();
    return failures;
}

bool is_level(const std::string& text) {
    if (text.empty() || text.size() > 2) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::stoi(text) <= 15 && (text.size() == 1 || text[0] != '0');
}

// The backlight attribute takes each write as a value of its own. A FIFO at
// the path keeps every write in order, so the stream shows each one: all
// must arrive, each a whole line.
TEST(lights_concurrency, every_write_arrives_whole) {
    if (!enter_sandbox(with_fifo)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);

    // Both ends are held open all along, so the module's opens never block,
    // nothing written is dropped and the drain blocks in read until data or
    // the closing marker comes.
    const std::string fifo = work_file("brightness");
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int keeper = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    const std::string marker = "end\n";
    std::string stream;
    std::thread drain([&] {
        char buf[4096];
        while (stream.size() < marker.size() ||
               stream.compare(stream.size() - marker.size(), marker.size(), marker) != 0) {
            ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0)
                stream.append(buf, size_t(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    });
    int failures = hammer(module);
    ssize_t sent = write(keeper, marker.data(), marker.size());
    drain.join();
    close(keeper);
    close(reader);
    ASSERT_EQ(sent, ssize_t(marker.size()));
    ASSERT_GE(stream.size(), marker.size());
    ASSERT_EQ(stream.substr(stream.size() - marker.size()), marker);
    stream.resize(stream.size() - marker.size());
    ASSERT_EQ(failures, 0);

    std::map<std::string, int> seen;
    size_t start = 0;
    while (start < stream.size()) {
        size_t end = stream.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated level at the end";
        std::string line = stream.substr(start, end - start);
        ASSERT_TRUE(is_level(line)) << "not a level: \"" << line << "\"";
        ++seen[line];
        start = end + 1;
    }
    std::map<std::string, int> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kCallsPerThread; ++i) ++expected[kLevels[(t + i) % kColourCount]];
    EXPECT_EQ(seen, expected);
}

// The file is rewritten from its start and never truncated (the attribute
// needs no truncation), so after a two-digit level a one-digit one leaves
// an extra line break behind: the first line is the level.
bool holds_one_level(const std::string& text) {
    size_t end = text.find('\n');
    if (end == std::string::npos || !is_level(text.substr(0, end))) return false;
    return text.find_first_not_of('\n', end) == std::string::npos;
}

TEST(lights_concurrency, file_always_holds_one_level) {
    if (!enter_sandbox(with_backlight_file)) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    {
        Backlight first(module);
        ASSERT_EQ(first.set(0xFFFFFFFF), 0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::string bad_text;
    std::thread watcher([&] {
        while (!done) {
            std::string text = read_file(work_file("brightness"));
            if (!holds_one_level(text) && bad++ == 0) bad_text = text;
        }
    });
    int failures = hammer(module);
    done = true;
    watcher.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(bad, 0) << "the file held \"" << bad_text << "\"";
    EXPECT_TRUE(holds_one_level(read_file(work_file("brightness"))));
}

// Many threads failing to open a missing attribute at once: each call
// gets the open's error and the warning is logged exactly once. The
// warned-once flag is what the lock guards besides the writes (the tsan
// build checks that no call touches it outside the lock).
TEST(lights_concurrency, many_threads_failing_at_once_warn_once) {
    if (!enter_sandbox([](const corvane::testing::TempDir&) { return Sandbox{}; })) return;
    const hw_module_t* module = load_module();
    ASSERT_NE(module, nullptr);
    std::vector<std::unique_ptr<Backlight>> records;
    for (int r = 0; r < kRecords; ++r) {
        records.push_back(std::make_unique<Backlight>(module));
        ASSERT_EQ(records.back()->open_result(), 0);
    }
    std::atomic<bool> go{false};
    std::atomic<int> other_results{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) {
            }
            for (int i = 0; i < 20; ++i)
                if (records[t % kRecords]->set(colour_for(t, i)) != -ENOENT) ++other_results;
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(other_results, 0);
    EXPECT_EQ(read_file(log_path()),
              "E/lights: write_int failed to open /sys/class/backlight/acpi_video0/brightness\n");
}

}  // namespace
}  // namespace corvane::lights::testing
