// Proxy for a binder object that lives in the service manager's process.
#pragma once

#include <binder/IBinder.h>

#include <cstdint>

namespace android {

class Connection;

class BpBinder : public IBinder {
  public:
    BpBinder(const sp<Connection>& connection, int32_t handle);

    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;
    BpBinder* remoteBinder() override { return this; }
    int32_t handle() const { return mHandle; }

  private:
    ~BpBinder() override;

    sp<Connection> mConnection;
    const int32_t mHandle;
};

}  // namespace android
