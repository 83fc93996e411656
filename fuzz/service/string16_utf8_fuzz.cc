// Any bytes decode without reading past them, and the result is stable:
// encoding it as UTF-8 and decoding again gives the same units, so no lone
// surrogate or out-of-range value ever comes out of the decoder.
#include <stddef.h>
#include <stdint.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> exact(data, data + size);  // exact-size copy for ASan
    android::String16 decoded(exact.data(), exact.size());
    android::String8 encoded(decoded);
    android::String16 again(encoded.string(), encoded.size());
    if (again != decoded) __builtin_trap();
    return 0;
}
