/*
 * Reads the socket path and reply timeout from the environment, builds and parses request and
 * reply frames, and supplies the descriptor owner, whole-buffer I/O and connect for the socket.
 * Encoders write the header words and then the payload; decoders check only the header and return
 * the payload size, so the caller can read exactly that many bytes next. All header words go
 * through putU32 and getU32, so frames are little-endian on any host.
 */
#include <binder/Transport.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace android {
namespace transport {

std::string socketPath() {
    const char* path = getenv(kSocketEnv);
    // An empty variable counts as unset.
    return (path && *path) ? path : kDefaultSocketPath;
}

int replyTimeoutMs() {
    const char* text = getenv(kReplyTimeoutEnv);
    if (!text || !*text) return kDefaultReplyTimeoutMs;
    char* end = nullptr;
    errno = 0;
    long ms = strtol(text, &end, 10);
    // The whole text must be a decimal number from 1 to 3600000; "250ms", "0" or an overflow fall
    // back to the default.
    if (errno != 0 || *end != '\0' || ms < 1 || ms > 3600000) return kDefaultReplyTimeoutMs;
    return int(ms);
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    // Least significant byte first: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}

uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint8_t> encodeRequest(const Request& request) {
    std::vector<uint8_t> out;
    out.reserve(kRequestHeaderSize + request.data.size());
    putU32(out, kRequestMagic);
    putU32(out, uint32_t(request.handle));
    putU32(out, request.code);
    putU32(out, request.flags);
    putU32(out, uint32_t(request.data.size()));
    out.insert(out.end(), request.data.begin(), request.data.end());
    return out;
}

std::vector<uint8_t> encodeReply(const Reply& reply) {
    std::vector<uint8_t> out;
    out.reserve(kReplyHeaderSize + reply.data.size());
    putU32(out, kReplyMagic);
    putU32(out, uint32_t(reply.status));
    putU32(out, uint32_t(reply.data.size()));
    out.insert(out.end(), reply.data.begin(), reply.data.end());
    return out;
}

bool decodeRequestHeader(const uint8_t* header, Request* request, uint32_t* payloadSize) {
    if (getU32(header) != kRequestMagic) return false;
    // The fifth word, at byte 16, is the payload size.
    uint32_t size = getU32(header + 16);
    // An oversized payload fails the whole header, and nothing is stored in request.
    if (size > kMaxPayload) return false;
    request->handle = int32_t(getU32(header + 4));
    request->code = getU32(header + 8);
    request->flags = getU32(header + 12);
    *payloadSize = size;
    return true;
}

bool decodeReplyHeader(const uint8_t* header, Reply* reply, uint32_t* payloadSize) {
    if (getU32(header) != kReplyMagic) return false;
    uint32_t size = getU32(header + 8);
    if (size > kMaxPayload) return false;
    reply->status = status_t(getU32(header + 4));
    *payloadSize = size;
    return true;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Self-move is skipped; otherwise the old descriptor is closed and o's is taken over.
    if (this != &o) reset(o.release());
    return *this;
}

int UniqueFd::release() {
    int fd = mFd;
    mFd = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (mFd >= 0) ::close(mFd);
    mFd = fd;
}

namespace {

// Repeats a partial transfer until len bytes are done; EINTR is retried, an
// error or end of stream fails.
template <typename Step>
bool transferAll(size_t len, Step step) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = step(done);
        // A call interrupted by a signal is simply repeated from the same offset.
        if (n < 0 && errno == EINTR) continue;
        // Zero fails too: for a read it is end of stream, and the loop would make no progress.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool readFull(int fd, void* buffer, size_t len) {
    auto* p = static_cast<uint8_t*>(buffer);
    return transferAll(len, [&](size_t done) { return ::read(fd, p + done, len - done); });
}

bool writeFull(int fd, const void* buffer, size_t len) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    return transferAll(len, [&](size_t done) { return ::write(fd, p + done, len - done); });
}

// MSG_NOSIGNAL: a peer that went away is an error here, never a SIGPIPE.
bool sendFull(int fd, const void* buffer, size_t len) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    return transferAll(len,
                       [&](size_t done) { return ::send(fd, p + done, len - done, MSG_NOSIGNAL); });
}

UniqueFd connectTo(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating zero must fit in sun_path; an empty or too long path fails
    // before any socket is made.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return UniqueFd();
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // SOCK_CLOEXEC keeps the socket from leaking into programs this process execs.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return UniqueFd();
    // A connect interrupted by a signal goes on in the background and cannot
    // simply be repeated; for a local socket it is rare enough to treat as
    // "not available".
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return UniqueFd();
    return fd;
}

}  // namespace transport
}  // namespace android
