/*
 * Checks the log file sink behind __android_log_print. With CORVANE_LOG_FILE naming a file, each
 * message becomes one line of priority letter, slash, tag, colon, space and the formatted text.
 * The test also requires that writers on several threads each keep their line whole.
 */
#include <android/log.h>
#include <corvane/testing/process.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

using corvane::testing::read_file;
using corvane::testing::TempDir;

class log_file : public ::testing::Test {
  protected:
    // Set before each test and removed after, so only this test's messages reach its temporary
    // file.
    void SetUp() override { setenv("CORVANE_LOG_FILE", dir.file("log").c_str(), 1); }
    void TearDown() override { unsetenv("CORVANE_LOG_FILE"); }
    TempDir dir;
};

TEST_F(log_file, print_writes_priority_letter_tag_and_message) {
    __android_log_print(ANDROID_LOG_ERROR, "gps_huawei", "could not open %s: %s", "/dev/x",
                        "No such file");
    // A message that already ends in a newline gets no second one.
    __android_log_print(ANDROID_LOG_INFO, "Exec", "line with its own break\n");
    EXPECT_EQ(read_file(dir.file("log")),
              "E/gps_huawei: could not open /dev/x: No such file\n"
              "I/Exec: line with its own break\n");
}

TEST_F(log_file, concurrent_writers_never_interleave_within_a_line) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                __android_log_print(ANDROID_LOG_ERROR, "lights", "thread %d line %d", t, i);
        });
    for (auto& th : threads) th.join();
    std::string text = read_file(dir.file("log"));
    size_t lines = 0, pos = 0;
    // A line spliced from two writes would not begin with the full prefix; 8 threads of 200 give
    // 1600 lines.
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1, ++lines)
        ASSERT_EQ(text.compare(pos, 9, "E/lights:"), 0) << text.substr(pos, nl - pos);
    EXPECT_EQ(lines, 8u * 200u);
}
