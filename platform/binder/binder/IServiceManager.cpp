/*
 * Sends service manager calls as transactions to handle 0 of a Connection, and wraps each handle
 * it hands back in a BpBinder that shares that same connection. defaultServiceManager builds one
 * process-wide proxy on first use under a mutex, so all its callers share one connection and its
 * serialised transactions.
 */
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/Transport.h>

#include <mutex>

#include "Connection.h"

namespace android {

const String16 IServiceManager::descriptor("android.os.IServiceManager");

namespace {

// Handle 0 on the connection is the service manager itself.
class BpServiceManager : public IServiceManager {
  public:
    explicit BpServiceManager(const sp<Connection>& connection) : mConnection(connection) {}

    sp<IBinder> checkService(const String16& name) const override {
        Parcel data, reply;
        data.writeInterfaceToken(descriptor);
        data.writeString16(name);
        // Any transport error or failing status reads as "no such service".
        if (mConnection->transact(0, CHECK_SERVICE_TRANSACTION, data, &reply, 0) != NO_ERROR)
            return nullptr;
        int32_t handle = reply.readInt32();
        // Handle 0 is the manager itself, so zero and negative handles both mean nothing is
        // registered under name.
        if (handle <= 0) return nullptr;
        return new BpBinder(mConnection, handle);
    }

    // Nothing registers services at run time here, so there is nothing to
    // wait for.
    sp<IBinder> getService(const String16& name) const override { return checkService(name); }

    Vector<String16> listServices() override {
        Vector<String16> names;
        Parcel data, reply;
        data.writeInterfaceToken(descriptor);
        if (mConnection->transact(0, LIST_SERVICES_TRANSACTION, data, &reply, 0) != NO_ERROR)
            return names;
        // A negative count skips the loop and yields an empty list.
        int32_t count = reply.readInt32();
        for (int32_t i = 0; i < count; ++i) {
            size_t len = 0;
            const char16_t* name = reply.readString16Inplace(&len);
            if (!name) break;  // a short or malformed reply ends the list
            names.add(String16(name, len));
        }
        return names;
    }

  private:
    ~BpServiceManager() override = default;

    sp<Connection> mConnection;
};

}  // namespace

sp<IServiceManager> serviceManagerAt(const std::string& path) {
    sp<Connection> connection = Connection::open(path);
    if (connection == nullptr) return nullptr;
    return new BpServiceManager(connection);
}

sp<IServiceManager> defaultServiceManager() {
    static std::mutex lock;
    static sp<IServiceManager> manager;
    std::lock_guard<std::mutex> hold(lock);
    // A failed connect is not remembered: manager stays null, so the next call tries the socket
    // again.
    if (manager == nullptr) manager = serviceManagerAt(transport::socketPath());
    return manager;
}

}  // namespace android
