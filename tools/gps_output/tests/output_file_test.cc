// The output file: every way it can fail is said at open or at the end.
#include "output_file.h"

#include <corvane/testing/process.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ct = corvane::testing;
using corvane::gps_output::OutputFile;

namespace {

// The file starts out holding older, longer text, so the test can see that open truncates it. The
// 1 MiB write checks that the whole text reaches the file, not only a first buffer of it.
TEST(output_file, writes_the_whole_text_and_replaces_what_was_there) {
    ct::TempDir dir;
    std::string path = dir.file("track.gpx"), error;
    {
        FILE* f = fopen(path.c_str(), "w");
        fputs("an older and much longer file than the new one\n", f);
        fclose(f);
    }
    OutputFile out;
    ASSERT_TRUE(out.open(path, &error)) << error;
    EXPECT_EQ(ct::read_file(path), "");  // emptied at open
    std::string big(1 << 20, 'x');
    ASSERT_TRUE(out.write_and_close(big, &error)) << error;
    // After a successful write_and_close the object no longer reports itself open.
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(ct::read_file(path), big);
}

// Each case expects open to fail with exactly this message, and a write after the failed open to
// fail as well.
TEST(output_file, paths_that_cannot_be_written_fail_at_open) {
    ct::TempDir dir;
    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {"", "cannot write an empty file name"},
        {dir.file("no/such/folder/x.svg"),
         "cannot write " + dir.file("no/such/folder/x.svg") + ": No such file or directory"},
        {dir.path(), "cannot write " + dir.path() + ": Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OutputFile out;
        std::string error;
        EXPECT_FALSE(out.open(c.path, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(out.write_and_close("text", &error));
    }
    // A folder without write permission stops only a non-root user, so this check is skipped for
    // root. Mode 0700 is set again afterwards so the temporary folder is writable again.
    if (geteuid() != 0) {  // root may write anywhere
        OutputFile out;
        std::string error;
        chmod(dir.path().c_str(), 0500);
        EXPECT_FALSE(out.open(dir.file("x.gpx"), &error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        chmod(dir.path().c_str(), 0700);
    }
}

// /dev/full opens like any file but fails every write with ENOSPC, so this error can only appear
// at write_and_close.
TEST(output_file, a_full_disk_at_the_end_is_an_error_too) {
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open("/dev/full", &error)) << error;
    EXPECT_FALSE(out.write_and_close("<gpx/>\n", &error));
    EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
}

}  // namespace
