// The process's one socket to the service manager daemon. Every binder
// proxy shares it; transactions on it are serialised, one request and its
// reply at a time.
#pragma once

#include <binder/Transport.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace android {

class Parcel;
class IServiceManager;

class Connection : public virtual RefBase {
  public:
    // Null when nothing listens at path.
    static sp<Connection> open(const std::string& path);

    // One round trip. A broken or malformed reply closes the connection and
    // yields DEAD_OBJECT, now and for every later transaction.
    status_t transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags);

  private:
    Connection(transport::UniqueFd fd, int timeoutMs) : mFd(std::move(fd)), mTimeoutMs(timeoutMs) {}
    ~Connection() override = default;

    status_t roundTrip(const transport::Request& request, transport::Reply* reply);
    status_t giveUp();

    std::mutex mLock;
    transport::UniqueFd mFd;
    const int mTimeoutMs;
};

// A service manager proxy over a new connection to path; null when nothing
// listens there. defaultServiceManager() keeps one of these.
sp<IServiceManager> serviceManagerAt(const std::string& path);

}  // namespace android
