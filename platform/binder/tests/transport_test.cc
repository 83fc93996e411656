// The client side of the socket transport against a peer that answers with
// malformed frames. The peer is a scripted socket server in this test: the
// real daemon never sends such frames, so only a stand-in peer can show
// that the client survives them.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/Transport.h>
#include <corvane/testing/process.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"

using android::IServiceManager;
using android::sp;
using android::String16;
using namespace android::transport;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes replyFrame(uint32_t magic, uint32_t status, uint32_t size, const Bytes& payload) {
    Bytes out;
    putU32(out, magic);
    putU32(out, status);
    putU32(out, size);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes out;
    for (uint32_t w : ws) putU32(out, w);
    return out;
}

// A listening socket at `path`, as the service manager has.
UniqueFd listen_at(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), 4) != 0)
        throw std::runtime_error("listen");
    return fd;
}

// Accepts one client, reads one request frame, sends the scripted answer and
// hangs up. With a pause, the answer goes one byte at a time with the pause
// before each, until it is sent or the client has gone.
class ScriptedPeer {
  public:
    ScriptedPeer(const std::string& path, Bytes answer,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : mListen(listen_at(path)), mAnswer(std::move(answer)), mPause(pause) {
        mThread = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() { mThread.join(); }

  private:
    void serve() {
        UniqueFd client(accept4(mListen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) return;
        uint8_t header[kRequestHeaderSize];
        Request request;
        uint32_t size = 0;
        if (!readFull(client.get(), header, sizeof header) ||
            !decodeRequestHeader(header, &request, &size))
            return;
        Bytes payload(size);
        if (size && !readFull(client.get(), payload.data(), size)) return;
        if (mPause.count() == 0) {
            sendFull(client.get(), mAnswer.data(), mAnswer.size());
            return;
        }
        for (uint8_t byte : mAnswer) {
            std::this_thread::sleep_for(mPause);
            if (!sendFull(client.get(), &byte, 1)) return;
        }
    }

    UniqueFd mListen;
    Bytes mAnswer;
    std::chrono::milliseconds mPause;
    std::thread mThread;
};

// A service manager that takes connections (the kernel's backlog does) and
// never answers.
class SilentPeer {
  public:
    explicit SilentPeer(const std::string& path) : mListen(listen_at(path)) {}

  private:
    UniqueFd mListen;
};

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : mName(name) {
        const char* old = getenv(name);
        mHad = old != nullptr;
        if (mHad) mOld = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (mHad)
            setenv(mName, mOld.c_str(), 1);
        else
            unsetenv(mName);
    }

  private:
    const char* mName;
    bool mHad;
    std::string mOld;
};

}  // namespace

TEST(binder_transport, reply_timeout_from_the_environment_within_bounds) {
    struct {
        const char* value;
        int ms;
    } cases[] = {{"", 30000},    {"250", 250},
                 {"1", 1},       {"3600000", 3600000},
                 {"0", 30000},   {"-5", 30000},
                 {"12x", 30000}, {"3600001", 30000},
                 {"x", 30000},   {"99999999999999999999", 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv env(kReplyTimeoutEnv, c.value);
        EXPECT_EQ(replyTimeoutMs(), c.ms);
    }
}

TEST(binder_transport, silent_service_manager_is_given_up_after_the_timeout_with_one_message) {
    corvane::testing::TempDir dir;
    SilentPeer peer(dir.file("sm"));
    ScopedEnv timeout(kReplyTimeoutEnv, "200");
    ScopedEnv log("CORVANE_LOG_FILE", dir.file("log").c_str());
    sp<IServiceManager> sm = android::serviceManagerAt(dir.file("sm"));
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->listServices().size(), 0u);
    // The connection is given up: later calls fail at once, without waiting again.
    EXPECT_EQ(sm->checkService(String16("x")), nullptr);
    EXPECT_EQ(corvane::testing::read_file(dir.file("log")),
              "E/binder: the service manager did not answer within 200 ms; giving up\n");
}

// A daemon that keeps sending, a byte at a time, never answers within the
// timeout: the limit is for the whole reply, not for each byte.
TEST(binder_transport, reply_trickling_in_is_given_up_at_the_timeout) {
    android::Parcel names;
    names.writeInt32(1);
    names.writeString16(String16("trickle"));
    Bytes payload(names.data(), names.data() + names.dataSize());
    Bytes frame = replyFrame(kReplyMagic, 0, uint32_t(payload.size()), payload);
    corvane::testing::TempDir dir;
    // Each byte comes well within the timeout; the whole frame takes ten
    // times as long.
    const int timeout_ms = 300;
    ScriptedPeer peer(dir.file("sm"), frame,
                      std::chrono::milliseconds(10 * timeout_ms / int(frame.size()) + 1));
    ScopedEnv timeout(kReplyTimeoutEnv, std::to_string(timeout_ms).c_str());
    ScopedEnv log("CORVANE_LOG_FILE", dir.file("log").c_str());
    sp<IServiceManager> sm = android::serviceManagerAt(dir.file("sm"));
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->listServices().size(), 0u);
    EXPECT_EQ(corvane::testing::read_file(dir.file("log")),
              "E/binder: the service manager did not answer within 300 ms; giving up\n");
}

TEST(binder_transport, nothing_listening_gives_no_service_manager) {
    corvane::testing::TempDir dir;
    EXPECT_EQ(android::serviceManagerAt(dir.file("none")), nullptr);
    EXPECT_EQ(android::serviceManagerAt(std::string(200, 'x')), nullptr);  // path too long
}

TEST(binder_transport, malformed_replies_never_crash_the_client) {
    struct {
        const char* name;
        Bytes answer;
    } cases[] = {
        {"hang-up", {}},
        {"half a header", Bytes(6, 0)},
        {"wrong magic", replyFrame(0x12345678, 0, 0, {})},
        {"oversized payload", replyFrame(kReplyMagic, 0, kMaxPayload + 1, {})},
        {"payload cut short", replyFrame(kReplyMagic, 0, 64, Bytes(10, 0))},
        {"error status", replyFrame(kReplyMagic, uint32_t(android::FAILED_TRANSACTION), 0, {})},
        {"empty reply", replyFrame(kReplyMagic, 0, 0, {})},
        {"huge count, no names", replyFrame(kReplyMagic, 0, 4, words({0x7fffffff}))},
        {"count with a cut name", replyFrame(kReplyMagic, 0, 12, words({2, 9, 0x410041}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::testing::TempDir dir;
        ScriptedPeer peer(dir.file("sm"), c.answer);
        sp<IServiceManager> sm = android::serviceManagerAt(dir.file("sm"));
        ASSERT_NE(sm, nullptr);
        EXPECT_EQ(sm->listServices().size(), 0u);
        // The connection is dead or the peer gone: later calls fail cleanly.
        EXPECT_EQ(sm->checkService(String16("x")), nullptr);
    }
}

TEST(binder_transport, well_formed_list_reply_is_read) {
    android::Parcel names;
    names.writeInt32(2);
    names.writeString16(String16("a"));
    names.writeString16(String16("\xC3\xA9t\xC3\xA9"));
    Bytes payload(names.data(), names.data() + names.dataSize());
    corvane::testing::TempDir dir;
    ScriptedPeer peer(dir.file("sm"),
                      replyFrame(kReplyMagic, 0, uint32_t(payload.size()), payload));
    sp<IServiceManager> sm = android::serviceManagerAt(dir.file("sm"));
    ASSERT_NE(sm, nullptr);
    auto list = sm->listServices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], String16("a"));
    EXPECT_EQ(list[1], String16(u"\u00E9t\u00E9"));
}
