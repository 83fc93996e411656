// The daemon against clients that send malformed frames: it drops them and
// goes on serving everyone else.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/Transport.h>
#include <corvane/testing/servicemanager_daemon.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "Connection.h"

using android::sp;
using android::String16;
using corvane::testing::ServiceManagerDaemon;
using namespace android::transport;

namespace {

using Bytes = std::vector<uint8_t>;

// Echo is handle 1 and gone is handle 2; expectStillServing relies on both entries and their
// behaviours.
const char kTable[] =
    "echo corvane.IEcho echo\n"
    "gone corvane.IGone gone\n";

// Words in order: magic, handle, code, flags (always 0 here) and payload size, each as a 32-bit
// value.
Bytes header(uint32_t magic, int32_t handle, uint32_t code, uint32_t size) {
    Bytes out;
    putU32(out, magic);
    putU32(out, uint32_t(handle));
    putU32(out, code);
    putU32(out, 0);
    putU32(out, size);
    return out;
}

// Sends bytes on a fresh connection, then reads whatever comes back until
// the daemon hangs up or answers.
Bytes sendRaw(const std::string& path, const Bytes& bytes, bool halfClose) {
    UniqueFd fd = connectTo(path);
    EXPECT_GE(fd.get(), 0);
    sendFull(fd.get(), bytes.data(), bytes.size());
    // Closing the write side makes the daemon read end of stream after the bytes, so a frame cut
    // short ends with the client dropped rather than the daemon waiting forever.
    if (halfClose) shutdown(fd.get(), SHUT_WR);
    timeval timeout{20, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Only the reply header is read; the answer is empty when the daemon hangs up or the 20-second
    // timeout passes before a full header arrives.
    Bytes answer(kReplyHeaderSize);
    if (!readFull(fd.get(), answer.data(), answer.size())) return {};
    return answer;
}

// A fresh client must still see both entries listed, find echo and not find gone.
void expectStillServing(ServiceManagerDaemon& daemon) {
    sp<android::IServiceManager> sm = android::serviceManagerAt(daemon.socket_path());
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->listServices().size(), 2u);
    EXPECT_NE(sm->checkService(String16("echo")), nullptr);
    EXPECT_EQ(sm->checkService(String16("gone")), nullptr);
}

}  // namespace

// Each case uses its own connection; after every one, the daemon must still be running and
// answering other clients.
TEST(binder_servicemanager_daemon, malformed_frames_drop_the_client_not_the_daemon) {
    ServiceManagerDaemon daemon(kTable);
    struct {
        const char* name;
        Bytes bytes;
        bool answered;
    } cases[] = {
        {"wrong magic", header(0xdeadbeef, 0, 1, 0), false},
        {"oversized payload", header(kRequestMagic, 0, 1, kMaxPayload + 1), false},
        {"half a header", Bytes(7, 0x41), false},
        {"payload cut short", header(kRequestMagic, 1, 1, 100), false},
        {"manager call without a token", header(kRequestMagic, 0, 2, 0), true},
        {"unknown handle", header(kRequestMagic, 77, 1, 0), true},
        {"negative handle", header(kRequestMagic, -3, 1, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes answer = sendRaw(daemon.socket_path(), c.bytes, true);
        // The answered cases reach the daemon's checks: a missing token gives BAD_TYPE, and
        // handles 77 and -3 lie outside 1 to 2 and give DEAD_OBJECT, so only a nonzero status is
        // asserted.
        if (c.answered) {
            ASSERT_EQ(answer.size(), kReplyHeaderSize);
            EXPECT_EQ(getU32(answer.data()), kReplyMagic);
            EXPECT_NE(int32_t(getU32(answer.data() + 4)), 0);
        } else {
            // Half a header and a payload promised as 100 bytes but never sent are both followed
            // by end of stream, so the daemon only hangs up.
            EXPECT_TRUE(answer.empty());
        }
        ASSERT_TRUE(daemon.process().running());
        expectStillServing(daemon);
    }
}

TEST(binder_servicemanager_daemon, check_with_a_truncated_name_is_refused) {
    ServiceManagerDaemon daemon(kTable);
    android::Parcel data;
    data.writeInterfaceToken(android::IServiceManager::descriptor);
    // The name's length says 1000 units but the data ends, so the daemon cannot read the name and
    // answers BAD_VALUE.
    data.writeInt32(1000);  // a name length with no units after it
    Bytes frame = header(kRequestMagic, 0, android::IServiceManager::CHECK_SERVICE_TRANSACTION,
                         uint32_t(data.dataSize()));
    frame.insert(frame.end(), data.data(), data.data() + data.dataSize());
    // No half-close is needed because the frame is complete and the daemon answers it.
    Bytes answer = sendRaw(daemon.socket_path(), frame, false);
    ASSERT_EQ(answer.size(), kReplyHeaderSize);
    EXPECT_EQ(int32_t(getU32(answer.data() + 4)), android::BAD_VALUE);
    expectStillServing(daemon);
}

TEST(binder_servicemanager_daemon, stop_signal_ends_cleanly_and_removes_the_socket) {
    ServiceManagerDaemon daemon(kTable);
    // SIGTERM makes the serve loop return 0, and main then unlinks the socket before exiting.
    daemon.process().signal(SIGTERM);
    int status = daemon.process().wait(30000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    // A failing stat shows that the socket file is gone.
    EXPECT_NE(stat(daemon.socket_path().c_str(), &st), 0);
}

TEST(binder_servicemanager_daemon, bad_table_is_reported_with_its_line) {
    corvane::testing::TempDir dir;
    ServiceManagerDaemon::write_text(dir.file("t"), "a b echo\nbroken\n");
    auto r = corvane::testing::run(corvane::testing::target(
        {corvane::testing::binary_dir() + "/platform/servicemanager/servicemanager",
         dir.file("t")}));
    EXPECT_EQ(r.exit_code(), 1);
    // The message names the table path and the failing line, and the exit code is 1.
    EXPECT_EQ(r.err,
              "servicemanager: " + dir.file("t") + ": line 2: expected NAME INTERFACE BEHAVIOUR\n");
}
