// The platform's parcel: a flat buffer of 4-byte aligned, little-endian
// items that a transaction carries. Reads are bounds-checked: a read past
// the end yields a zero or empty value and leaves the position unchanged.
#pragma once

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace android {

class TextOutput;

// The binder driver's object types and the flat object a parcel carries for
// a binder reference. The layout is the tablet's 32-bit one, on every
// build, so a parcel has the same bytes everywhere.
enum : uint32_t {
    BINDER_TYPE_BINDER = B_PACK_CHARS('s', 'b', '*', 0x85),
    BINDER_TYPE_WEAK_BINDER = B_PACK_CHARS('w', 'b', '*', 0x85),
    BINDER_TYPE_HANDLE = B_PACK_CHARS('s', 'h', '*', 0x85),
    BINDER_TYPE_WEAK_HANDLE = B_PACK_CHARS('w', 'h', '*', 0x85),
    BINDER_TYPE_FD = B_PACK_CHARS('f', 'd', '*', 0x85),
};
enum : uint32_t {
    FLAT_BINDER_FLAG_PRIORITY_MASK = 0xff,
    FLAT_BINDER_FLAG_ACCEPTS_FDS = 0x100,
};
struct flat_binder_object {
    uint32_t type;
    uint32_t flags;
    uint32_t binder;  // or the handle, for BINDER_TYPE_HANDLE
    uint32_t cookie;
};
static_assert(sizeof(flat_binder_object) == 16, "the tablet's flat binder object");

// The header word of an interface token: no strict-mode policy, with the
// "gather penalties" bit the platform always sets.
constexpr int32_t STRICT_MODE_PENALTY_GATHER = 0x40 << 16;

class Parcel {
  public:
    Parcel() = default;
    ~Parcel();  // out of line, as on the platform
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const { return mData.data(); }
    size_t dataSize() const { return mData.size(); }
    size_t dataAvail() const { return mData.size() - mDataPos; }
    size_t dataPosition() const { return mDataPos; }
    void setDataPosition(size_t pos) const;
    // Replaces the contents with a copy of len bytes and rewinds.
    status_t setData(const uint8_t* buffer, size_t len);
    void freeData();

    status_t writeInterfaceToken(const String16& interface);
    // Reads an interface token and tells whether it names interface.
    bool enforceInterface(const String16& interface) const;

    status_t writeInt32(int32_t val);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    status_t writeStrongBinder(const sp<IBinder>& val);

    status_t readInt32(int32_t* pArg) const;
    int32_t readInt32() const;
    // A null, truncated or malformed string reads as the empty string.
    String16 readString16() const;
    // Points into the parcel; null for a null, truncated or malformed string.
    // A null string is consumed; a truncated or malformed one is not.
    const char16_t* readString16Inplace(size_t* outLen) const;

    // A readable dump: "Parcel(NULL)" when empty, otherwise one line per 16
    // bytes with the offset, the 32-bit words in hex and the bytes as ASCII.
    void print(TextOutput& to, uint32_t flags = 0) const;

  private:
    void writeAligned(const void* bytes, size_t len);
    const uint8_t* readInplace(size_t len) const;

    std::vector<uint8_t> mData;
    mutable size_t mDataPos = 0;
};

}  // namespace android
