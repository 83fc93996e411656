// The platform's service manager: a directory of named binder services.
#pragma once

#include <binder/IBinder.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/Vector.h>

namespace android {

class IServiceManager : public virtual RefBase {
  public:
    enum : uint32_t {
        GET_SERVICE_TRANSACTION = IBinder::FIRST_CALL_TRANSACTION,
        CHECK_SERVICE_TRANSACTION,
        ADD_SERVICE_TRANSACTION,
        LIST_SERVICES_TRANSACTION,
    };

    // The interface name the service manager answers to.
    static const String16 descriptor;

    // The service registered under name, or null when there is none.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // The names of all registered services, in the manager's order; empty
    // when the manager cannot be reached.
    virtual Vector<String16> listServices() = 0;

  protected:
    IServiceManager() = default;
    ~IServiceManager() override = default;
};

// The process's connection to the service manager daemon, whose socket is
// named by CORVANE_SERVICEMANAGER_SOCKET (default
// "/tmp/corvane-servicemanager.sock"). Null when nothing listens there.
sp<IServiceManager> defaultServiceManager();

}  // namespace android
