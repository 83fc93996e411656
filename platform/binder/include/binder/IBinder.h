// A reference to a binder object: here always a proxy for an object that
// lives in the service manager's process, reached over its socket.
#pragma once

#include <utils/Errors.h>
#include <utils/RefBase.h>

#include <cstdint>

namespace android {

class Parcel;
class BpBinder;

// Four characters packed into a transaction code, the first one in the most
// significant byte.
constexpr uint32_t B_PACK_CHARS(char c1, char c2, char c3, char c4) {
    return (uint32_t(uint8_t(c1)) << 24) | (uint32_t(uint8_t(c2)) << 16) |
           (uint32_t(uint8_t(c3)) << 8) | uint32_t(uint8_t(c4));
}

class IBinder : public virtual RefBase {
  public:
    enum : uint32_t {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,
        PING_TRANSACTION = B_PACK_CHARS('_', 'P', 'N', 'G'),
        DUMP_TRANSACTION = B_PACK_CHARS('_', 'D', 'M', 'P'),
        INTERFACE_TRANSACTION = B_PACK_CHARS('_', 'N', 'T', 'F'),
        FLAG_ONEWAY = 0x00000001,
    };

    // Sends data with code to the object and waits for its reply. The
    // result is the object's status, or a transport error such as
    // DEAD_OBJECT when the object's process cannot be reached.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0) = 0;

    virtual BpBinder* remoteBinder() { return nullptr; }

  protected:
    IBinder() = default;
    ~IBinder() override = default;
};

}  // namespace android
