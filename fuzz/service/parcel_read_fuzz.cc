// Reads a parcel made of arbitrary bytes with every reader, in an order the
// input picks, and prints it: no read leaves the buffer and none loops.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/TextOutput.h>
#include <stddef.h>
#include <stdint.h>

namespace {

class NullOutput : public android::TextOutput {
  public:
    android::status_t print(const char*, size_t) override { return android::NO_ERROR; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t plan = data[0];
    android::Parcel p;
    p.setData(data + 1, size - 1);
    for (int step = 0; step < 64 && p.dataAvail() > 0; ++step, plan = uint8_t(plan * 5 + 1)) {
        size_t before = p.dataPosition();
        size_t len = 0;
        switch (plan & 3) {
            case 0:
                p.readInt32();
                break;
            case 1:
                p.readString16();
                break;
            case 2:
                if (const char16_t* s = p.readString16Inplace(&len)) {
                    volatile char16_t last = len ? s[len - 1] : s[0];
                    (void)last;
                }
                break;
            case 3:
                p.enforceInterface(android::IServiceManager::descriptor);
                break;
        }
        if (p.dataPosition() > p.dataSize()) __builtin_trap();
        if (p.dataPosition() == before) p.setDataPosition(before + 1);
    }
    NullOutput out;
    p.print(out);
    return 0;
}
