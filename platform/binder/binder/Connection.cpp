#include "Connection.h"

#include <binder/Parcel.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace android {
namespace {

// Long enough for a daemon on a loaded machine or under an emulator, short
// enough that a stuck daemon cannot hang a command-line tool for good.
constexpr int kReplyTimeoutSeconds = 30;

}  // namespace

sp<Connection> Connection::open(const std::string& path) {
    transport::UniqueFd fd = transport::connectTo(path);
    if (fd.get() < 0) return nullptr;
    timeval timeout{kReplyTimeoutSeconds, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return new Connection(std::move(fd));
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
    if (!transport::sendFull(mFd.get(), frame.data(), frame.size()) ||
        !transport::readFull(mFd.get(), header, sizeof header) ||
        !transport::decodeReplyHeader(header, reply, &size)) {
        mFd.reset();
        return DEAD_OBJECT;
    }
    reply->data.resize(size);
    if (size > 0 && !transport::readFull(mFd.get(), reply->data.data(), size)) {
        mFd.reset();
        return DEAD_OBJECT;
    }
    return NO_ERROR;
}

}  // namespace android
