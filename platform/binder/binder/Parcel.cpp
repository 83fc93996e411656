/*
 * Keeps a parcel as a byte vector plus one position shared by reads and writes, with every item
 * stored as little-endian 32-bit words or byte runs zero-padded to a multiple of 4. Writes go
 * through writeAligned and reads through readInplace, so after setData or setDataPosition(0) items
 * read back in the order they were written. A string is a length word, its UTF-16 units and a zero
 * unit; a binder reference is four words.
 */
#include <binder/BpBinder.h>
#include <binder/Parcel.h>
#include <binder/TextOutput.h>
#include <stdio.h>
#include <string.h>

namespace android {

// Parcels are written and read as little-endian, which every target of
// this stand-in is; in-place string reads rely on it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian targets only");

namespace {

constexpr size_t padSize(size_t len) {
    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    return (len + 3) & ~size_t(3);
}

}  // namespace

Parcel::~Parcel() = default;

void Parcel::setDataPosition(size_t pos) const {
    // Positions past the end clamp to the end, so a later write appends and a read finds nothing.
    mDataPos = pos < mData.size() ? pos : mData.size();
}

status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    if (!buffer && len > 0) return BAD_VALUE;
    mData.assign(buffer, buffer + len);
    mDataPos = 0;
    return NO_ERROR;
}

void Parcel::freeData() {
    mData.clear();
    mData.shrink_to_fit();
    mDataPos = 0;
}

void Parcel::writeAligned(const void* bytes, size_t len) {
    size_t end = mDataPos + padSize(len);
    // Writing in the middle overwrites the bytes already there; the vector only grows when the
    // item runs past its end.
    if (end > mData.size()) mData.resize(end);
    // A zero-length item writes nothing and leaves the position alone.
    if (end == mDataPos) return;
    uint8_t* at = mData.data() + mDataPos;
    memcpy(at, bytes, len);
    memset(at + len, 0, end - mDataPos - len);
    mDataPos = end;
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    writeInt32(STRICT_MODE_PENALTY_GATHER);
    return writeString16(interface);
}

bool Parcel::enforceInterface(const String16& interface) const {
    int32_t strictModeHeader;
    // The header word is read but its value is not checked.
    if (readInt32(&strictModeHeader) != NO_ERROR) return false;
    size_t len = 0;
    const char16_t* name = readString16Inplace(&len);
    return name && String16(name, len) == interface;
}

status_t Parcel::writeInt32(int32_t val) {
    uint8_t bytes[4] = {uint8_t(val), uint8_t(uint32_t(val) >> 8), uint8_t(uint32_t(val) >> 16),
                        uint8_t(uint32_t(val) >> 24)};
    writeAligned(bytes, sizeof bytes);
    return NO_ERROR;
}

status_t Parcel::writeString16(const String16& str) {
    return writeString16(str.string(), str.size());
}

status_t Parcel::writeString16(const char16_t* str, size_t len) {
    // A null string is written as length -1 with no units.
    if (!str) return writeInt32(-1);
    // Bounds len so the byte count (len + 1) * 2 stays below INT32_MAX.
    if (len >= size_t(INT32_MAX) / 2) return BAD_VALUE;
    // For "ab": length word 2, then 6 bytes of units and terminator padded to 8, 12 bytes in all.
    writeInt32(int32_t(len));
    std::vector<uint8_t> units;
    units.reserve((len + 1) * 2);
    for (size_t i = 0; i < len; ++i) {
        units.push_back(uint8_t(str[i]));
        units.push_back(uint8_t(str[i] >> 8));
    }
    units.push_back(0);  // the terminating zero unit
    units.push_back(0);
    writeAligned(units.data(), units.size());
    return NO_ERROR;
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& val) {
    flat_binder_object obj{};
    obj.flags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;
    if (val == nullptr) {
        obj.type = BINDER_TYPE_BINDER;  // binder and cookie stay zero
    } else if (BpBinder* proxy = val->remoteBinder()) {
        obj.type = BINDER_TYPE_HANDLE;
        obj.binder = uint32_t(proxy->handle());
    } else {
        return INVALID_OPERATION;  // this stand-in hosts no local objects
    }
    writeInt32(int32_t(obj.type));
    writeInt32(int32_t(obj.flags));
    writeInt32(int32_t(obj.binder));
    return writeInt32(int32_t(obj.cookie));
}

const uint8_t* Parcel::readInplace(size_t len) const {
    size_t avail = mData.size() - mDataPos;
    // Both checks are needed: padSize wraps to 0 for len near SIZE_MAX, which len > avail catches;
    // otherwise the padded size must also fit.
    if (len > avail || padSize(len) > avail) return nullptr;
    const uint8_t* p = mData.data() + mDataPos;
    mDataPos += padSize(len);
    return p;
}

status_t Parcel::readInt32(int32_t* pArg) const {
    const uint8_t* p = readInplace(4);
    if (!p) return NOT_ENOUGH_DATA;
    *pArg =
        int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    return NO_ERROR;
}

int32_t Parcel::readInt32() const {
    int32_t val = 0;
    readInt32(&val);
    return val;
}

const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    size_t start = mDataPos;
    int32_t len;
    if (readInt32(&len) != NO_ERROR) return nullptr;
    if (len == -1) return nullptr;  // the null marker, consumed like any item
    // 64-bit arithmetic: (len + 1) * 2 must not wrap on a 32-bit target.
    uint64_t bytes = (uint64_t(uint32_t(len)) + 1) * 2;
    const uint8_t* p = nullptr;
    // Other negative lengths, and strings longer than the remaining data, leave p null.
    if (len >= 0 && bytes <= mData.size() - mDataPos) p = readInplace(size_t(bytes));
    // The cast to char16_t needs the bytes 2-byte aligned, and the last unit must be the zero
    // terminator writeString16 appends.
    if (p && reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0 && p[bytes - 2] == 0 &&
        p[bytes - 1] == 0) {
        *outLen = size_t(len);
        return reinterpret_cast<const char16_t*>(p);
    }
    // Rewinds past the length word, so a failed read consumes nothing.
    mDataPos = start;
    return nullptr;
}

String16 Parcel::readString16() const {
    size_t len = 0;
    const char16_t* str = readString16Inplace(&len);
    return str ? String16(str, len) : String16();
}

void Parcel::print(TextOutput& to, uint32_t /*flags*/) const {
    to << "Parcel(";
    if (mData.empty()) {
        to << "NULL)";
        return;
    }
    to << endl;
    constexpr size_t kBytesPerLine = 16;
    for (size_t line = 0; line < mData.size(); line += kBytesPerLine) {
        char text[128];
        int n = snprintf(text, sizeof text, "  0x%08zx:", line);
        std::string out(text, size_t(n));
        std::string ascii;
        // Each word prints its most significant byte first, so a little-endian word reads as its
        // numeric value. With 6 bytes, the second word shows "...." followed by the hex of bytes 5
        // and 4, and words wholly past the end print as blanks so the ASCII column lines up.
        for (size_t word = line; word < line + kBytesPerLine; word += 4) {
            // A short last word shows its missing high bytes as "..".
            std::string hex = " ";
            for (int byte = 3; byte >= 0; --byte) {
                size_t at = word + size_t(byte);
                if (word >= mData.size()) {
                    hex += "  ";
                } else if (at >= mData.size()) {
                    hex += "..";
                } else {
                    snprintf(text, sizeof text, "%02x", mData[at]);
                    hex += text;
                }
            }
            out += hex;
        }
        for (size_t at = line; at < line + kBytesPerLine && at < mData.size(); ++at) {
            uint8_t c = mData[at];
            ascii += (c >= 0x20 && c < 0x7f) ? char(c) : '.';
        }
        out += " '" + ascii + "'\n";
        to.print(out.data(), out.size());
    }
    to << ")";
}

}  // namespace android
