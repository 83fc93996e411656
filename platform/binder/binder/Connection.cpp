#include "Connection.h"

#include <android/log.h>
#include <binder/Parcel.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace android {

// The default timeout is long enough for a daemon on a loaded machine or
// under an emulator, and short enough that a stuck daemon cannot hang a
// command-line tool for good.
sp<Connection> Connection::open(const std::string& path) {
    transport::UniqueFd fd = transport::connectTo(path);
    if (fd.get() < 0) return nullptr;
    const int ms = transport::replyTimeoutMs();
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return new Connection(std::move(fd), ms);
}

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
    if (!transport::sendFull(mFd.get(), frame.data(), frame.size()) ||
        !transport::readFull(mFd.get(), header, sizeof header) ||
        !transport::decodeReplyHeader(header, reply, &size)) {
        return giveUp();
    }
    reply->data.resize(size);
    if (size > 0 && !transport::readFull(mFd.get(), reply->data.data(), size)) return giveUp();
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
