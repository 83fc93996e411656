// Answers the transactions that reach the service manager daemon: those for
// the manager itself (handle 0: lookup and listing) and those for the
// services of its table (handle = position in the table + 1).
#pragma once

#include <binder/Transport.h>

#include <functional>
#include <string>
#include <vector>

#include "service_table.h"

namespace servicemanager {

class ServiceDirectory {
  public:
    // record receives one line per transaction, before its reply is sent,
    // so a test can see what reached the daemon and in which order.
    ServiceDirectory(std::vector<ServiceEntry> services,
                     std::function<void(const std::string&)> record);

    android::transport::Reply handle(const android::transport::Request& request);

  private:
    android::transport::Reply handleManager(const android::transport::Request& request);
    android::transport::Reply handleService(const ServiceEntry& service,
                                            const android::transport::Request& request);

    std::vector<ServiceEntry> mServices;
    std::function<void(const std::string&)> mRecord;
};

}  // namespace servicemanager
