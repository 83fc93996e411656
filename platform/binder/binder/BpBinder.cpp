/*
 * Forwards each transaction, tagged with the handle this proxy was built for, through its shared
 * connection, which sends the request and waits for the reply.
 */
#include <binder/BpBinder.h>

#include "Connection.h"

namespace android {

BpBinder::BpBinder(const sp<Connection>& connection, int32_t handle)
    : mConnection(connection), mHandle(handle) {}

BpBinder::~BpBinder() = default;

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // The connection's status is returned unchanged, so a lost daemon shows here as DEAD_OBJECT.
    return mConnection->transact(mHandle, code, data, reply, flags);
}

}  // namespace android
