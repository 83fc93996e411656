// The service manager's answer to any request: handle, code and flags from
// the first twelve bytes, the rest as parcel data.
#include <stddef.h>
#include <stdint.h>

#include "service_directory.h"
#include "service_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    static const char kTable[] =
        "echo corvane.IEcho echo\n"
        "words corvane.IWords words 1 2 3\n"
        "mute corvane.IMute refuse\n"
        "broken corvane.IBroken fail\n"
        "ghost corvane.IGhost gone\n";
    std::vector<servicemanager::ServiceEntry> services;
    std::string error;
    if (!servicemanager::parseServiceTable(kTable, &services, &error)) __builtin_trap();
    servicemanager::ServiceDirectory directory(services, [](const std::string&) {});

    android::transport::Request request;
    // Handles cluster around the real ones so most inputs reach a service.
    request.handle = int32_t(android::transport::getU32(data)) % 8;
    request.code = android::transport::getU32(data + 4);
    request.flags = android::transport::getU32(data + 8);
    request.data.assign(data + 12, data + size);
    android::transport::Reply reply = directory.handle(request);
    if (reply.data.size() > android::transport::kMaxPayload + 64) __builtin_trap();
    return 0;
}
