// How this stand-in carries transactions: the service manager is a daemon
// on a Unix-domain stream socket, and every transaction is one request frame
// answered by one reply frame on it. Handle 0 is the service manager itself;
// the services it hosts have the handles it gives out on lookup.
//
// Request: magic, handle, code, flags, size (five little-endian 32-bit
//          words), then size bytes of parcel data.
// Reply:   magic, status, size (three words), then size bytes of parcel data.
//
// Either side drops the connection on a wrong magic or an oversized payload
// rather than trusting the length.
#pragma once

#include <utils/Errors.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace android {
namespace transport {

constexpr const char* kSocketEnv = "CORVANE_SERVICEMANAGER_SOCKET";
constexpr const char* kDefaultSocketPath = "/tmp/corvane-servicemanager.sock";
// How long a client waits for each reply, in ms (default 30000). The real
// binder has no such limit; a socket to a stuck daemon needs one.
constexpr const char* kReplyTimeoutEnv = "CORVANE_BINDER_TIMEOUT_MS";
constexpr int kDefaultReplyTimeoutMs = 30000;

constexpr uint32_t kRequestMagic = 0x51524243;  // "CBRQ" in memory
constexpr uint32_t kReplyMagic = 0x50524243;    // "CBRP" in memory
constexpr size_t kRequestHeaderSize = 20;
constexpr size_t kReplyHeaderSize = 12;
constexpr uint32_t kMaxPayload = 1u << 20;

// The socket path from the environment, or the default.
std::string socketPath();

// The reply timeout from the environment (1 to 3600000 ms), or the default.
int replyTimeoutMs();

struct Request {
    int32_t handle = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> data;
};

struct Reply {
    status_t status = NO_ERROR;
    std::vector<uint8_t> data;
};

void putU32(std::vector<uint8_t>& out, uint32_t v);
uint32_t getU32(const uint8_t* p);

std::vector<uint8_t> encodeRequest(const Request& request);
std::vector<uint8_t> encodeReply(const Reply& reply);

// Header decoding: false when the magic is wrong or the payload too large.
bool decodeRequestHeader(const uint8_t* header, Request* request, uint32_t* payloadSize);
bool decodeReplyHeader(const uint8_t* header, Reply* reply, uint32_t* payloadSize);

// Owns one descriptor: -1 means none; moving leaves the source at -1.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : mFd(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return mFd; }
    int release();
    // Closes the descriptor. close is never retried: on Linux the descriptor
    // is gone even when close reports EINTR, and a retry could close a
    // descriptor another thread has just been given.
    void reset(int fd = -1);

  private:
    int mFd = -1;
};

// Whole-buffer I/O that repeats on EINTR and short transfers. False on
// error or end of stream.
bool readFull(int fd, void* buffer, size_t len);
bool writeFull(int fd, const void* buffer, size_t len);
// The same for a socket, without SIGPIPE when the peer has gone.
bool sendFull(int fd, const void* buffer, size_t len);

// A connected stream socket to path, or an empty UniqueFd.
UniqueFd connectTo(const std::string& path);

}  // namespace transport
}  // namespace android
