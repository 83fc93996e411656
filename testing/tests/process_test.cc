// The test helper that starts programs: a child that is gone must not take
// the test binary with it.
#include <corvane/testing/process.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

using corvane::testing::Process;

namespace {

bool sigpipe_blocked() {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE);
}

bool sigpipe_pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE);
}

TEST(process, writing_to_a_child_that_ended_fails_without_sigpipe) {
    // SIGPIPE keeps its default action (end the process), so the test binary
    // would die here if the write raised it.
    ASSERT_EQ(SIG_DFL, signal(SIGPIPE, SIG_DFL));
    Process child({"/bin/true"});
    ASSERT_NE(-1, child.wait());
    // More than a pipe holds, so the write cannot succeed by buffering.
    const std::string lots(1 << 20, 'x');
    EXPECT_FALSE(child.write_stdin(lots));
    EXPECT_FALSE(child.write_stdin("again"));
    EXPECT_FALSE(sigpipe_blocked());
    EXPECT_FALSE(sigpipe_pending());
}

TEST(process, writing_to_a_live_child_delivers_everything) {
    Process child({"/bin/cat"});
    EXPECT_TRUE(child.write_stdin("one line\n"));
    child.close_stdin();
    EXPECT_FALSE(child.write_stdin("after close"));
    ASSERT_NE(-1, child.wait());
    EXPECT_EQ("one line\n", child.out());
    EXPECT_FALSE(sigpipe_blocked());
}

}  // namespace
