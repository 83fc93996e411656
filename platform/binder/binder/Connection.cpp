#include "Connection.h"

#include <android/log.h>
#include <binder/Parcel.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

namespace android {

// The default timeout is long enough for a daemon on a loaded machine or
// under an emulator, and short enough that a stuck daemon cannot hang a
// command-line tool for good.
sp<Connection> Connection::open(const std::string& path) {
    transport::UniqueFd fd = transport::connectTo(path);
    if (fd.get() < 0) return nullptr;
    const int ms = transport::replyTimeoutMs();
    // Sending waits for room at most this long per step; the reply has a
    // deadline of its own (readBy).
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return new Connection(std::move(fd), ms);
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads len bytes unless the deadline passes first (errno EAGAIN then). The
// deadline is for the whole reply: a daemon that sends a byte now and then
// must not keep the caller waiting longer than one timeout.
bool readBy(int fd, void* buffer, size_t len, Clock::time_point deadline) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < len) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            return false;
        }
        pollfd ready = {fd, POLLIN, 0};
        int r = poll(&ready, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue;  // the deadline is checked above
        ssize_t n = ::read(fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

status_t Connection::transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) {
    transport::Request request;
    request.handle = handle;
    request.code = code;
    request.flags = flags;
    request.data.assign(data.data(), data.data() + data.dataSize());
    transport::Reply answer;
    status_t status = roundTrip(request, &answer);
    if (status != NO_ERROR) return status;
    if (reply) reply->setData(answer.data.data(), answer.data.size());
    return answer.status;
}

status_t Connection::roundTrip(const transport::Request& request, transport::Reply* reply) {
    if (request.data.size() > transport::kMaxPayload) return BAD_VALUE;
    std::lock_guard<std::mutex> hold(mLock);
    if (mFd.get() < 0) return DEAD_OBJECT;
    std::vector<uint8_t> frame = transport::encodeRequest(request);
    uint8_t header[transport::kReplyHeaderSize];
    uint32_t size = 0;
    errno = 0;
    if (!transport::sendFull(mFd.get(), frame.data(), frame.size())) return giveUp();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mTimeoutMs);
    if (!readBy(mFd.get(), header, sizeof header, deadline) ||
        !transport::decodeReplyHeader(header, reply, &size)) {
        return giveUp();
    }
    reply->data.resize(size);
    if (size > 0 && !readBy(mFd.get(), reply->data.data(), size, deadline)) return giveUp();
    return NO_ERROR;
}

// Says why the connection is given up when the daemon went quiet: the
// caller only sees the failed transaction (a tool may print an empty list).
status_t Connection::giveUp() {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        __android_log_print(ANDROID_LOG_ERROR, "binder",
                            "the service manager did not answer within %d ms; giving up",
                            mTimeoutMs);
    mFd.reset();
    return DEAD_OBJECT;
}

}  // namespace android
