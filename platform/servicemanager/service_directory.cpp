/*
 * Routes each decoded transaction by its handle: handle 0 goes to handleManager, which reads the
 * request bytes as a Parcel carrying the service manager's interface token and answers lookups and
 * listings, and handles 1 to N go to handleService for table entry handle - 1, which answers as
 * that entry's Behaviour says. Every path hands one line to mRecord before it returns. Replies are
 * Reply records carrying a status and, when there is something to return, the bytes of a reply
 * Parcel.
 */
#include "service_directory.h"

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <stdio.h>
#include <utils/String16.h>
#include <utils/String8.h>

namespace servicemanager {

using android::Parcel;
using android::String16;
using android::transport::Reply;
using android::transport::Request;

namespace {

// Copies the parcel's written bytes into the reply; the status is NO_ERROR unless the caller
// passes another.
Reply replyWith(const Parcel& parcel, android::status_t status = android::NO_ERROR) {
    Reply reply;
    reply.status = status;
    reply.data.assign(parcel.data(), parcel.data() + parcel.dataSize());
    return reply;
}

// A reply with no data, used for the error statuses.
Reply replyStatus(android::status_t status) {
    Reply reply;
    reply.status = status;
    return reply;
}

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff", and no bytes give
// an empty string.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

ServiceDirectory::ServiceDirectory(std::vector<ServiceEntry> services,
                                   std::function<void(const std::string&)> record)
    : mServices(std::move(services)), mRecord(std::move(record)) {}

Reply ServiceDirectory::handle(const Request& request) {
    if (request.handle == 0) return handleManager(request);
    // Only 1 to the table size name a service; with two services, handle 3, 77 or -3 gets
    // DEAD_OBJECT.
    if (request.handle < 0 || size_t(request.handle) > mServices.size()) {
        mRecord("transact to unknown handle " + std::to_string(request.handle));
        return replyStatus(android::DEAD_OBJECT);
    }
    // Handle 1 is the first table entry, index 0.
    return handleService(mServices[size_t(request.handle) - 1], request);
}

Reply ServiceDirectory::handleManager(const Request& request) {
    Parcel data, reply;
    data.setData(request.data.data(), request.data.size());
    // A request without the manager's interface token is refused with BAD_TYPE before its code is
    // looked at.
    if (!data.enforceInterface(android::IServiceManager::descriptor)) {
        mRecord("manager call without its interface token");
        return replyStatus(android::BAD_TYPE);
    }
    switch (request.code) {
        case android::IServiceManager::GET_SERVICE_TRANSACTION:
        // Both lookup codes are answered the same way: with the handle, or 0 when nothing is
        // found.
        case android::IServiceManager::CHECK_SERVICE_TRANSACTION: {
            size_t len = 0;
            const char16_t* name = data.readString16Inplace(&len);
            // A name that cannot be read, such as one whose length runs past the data, is answered
            // with BAD_VALUE.
            if (!name) {
                mRecord("check without a name");
                return replyStatus(android::BAD_VALUE);
            }
            String16 wanted(name, len);
            int32_t handle = 0;
            // The parser rejects duplicate names, so at most one entry matches; a gone entry is
            // skipped, so its lookup reports missing and answers 0.
            for (size_t i = 0; i < mServices.size(); ++i) {
                const ServiceEntry& s = mServices[i];
                if (String16(s.name.c_str()) == wanted && s.behaviour != Behaviour::Gone)
                    handle = int32_t(i + 1);
            }
            mRecord("check " + std::string(android::String8(wanted).string()) +
                    (handle ? " found" : " missing"));
            reply.writeInt32(handle);
            return replyWith(reply);
        }
        case android::IServiceManager::LIST_SERVICES_TRANSACTION:
            mRecord("list");
            // The count and names include gone entries, so a listing shows services that a lookup
            // will not find.
            reply.writeInt32(int32_t(mServices.size()));
            for (const auto& s : mServices) reply.writeString16(String16(s.name.c_str()));
            return replyWith(reply);
        default:
            mRecord("manager call with unknown code " + std::to_string(request.code));
            return replyStatus(android::UNKNOWN_TRANSACTION);
    }
}

Reply ServiceDirectory::handleService(const ServiceEntry& service, const Request& request) {
    char head[64];
    // Gives e.g. " code=0x00000001 flags=0x0 data=", well within the 64 bytes.
    snprintf(head, sizeof head, " code=0x%08x flags=0x%x data=", request.code, request.flags);
    mRecord("transact " + service.name + head + hex(request.data));

    Parcel reply;
    // The interface query is answered before the behaviour is applied, so fail and gone services
    // still report their interface; only a refusing one gets UNKNOWN_TRANSACTION.
    if (request.code == android::IBinder::INTERFACE_TRANSACTION) {
        if (service.behaviour == Behaviour::Refuse)
            return replyStatus(android::UNKNOWN_TRANSACTION);
        reply.writeString16(String16(service.interface.c_str()));
        return replyWith(reply);
    }
    switch (service.behaviour) {
        case Behaviour::Words:
            for (int32_t w : service.words) reply.writeInt32(w);
            return replyWith(reply);
        case Behaviour::Fail:
            return replyStatus(android::FAILED_TRANSACTION);
        case Behaviour::Gone:
            return replyStatus(android::DEAD_OBJECT);
        case Behaviour::Echo:
        case Behaviour::Refuse:
            break;
    }
    // Echo, and calls other than the interface query to a refusing service, reply with the
    // request's own bytes unchanged.
    Reply echo;
    echo.data = request.data;
    return echo;
}

}  // namespace servicemanager
