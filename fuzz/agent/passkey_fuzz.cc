// Checks the passkey conversion against the C library on any text: for a
// digit run short enough for strtoull to read exactly, the answer must be
// what strtoul gives on the 32-bit target (saturation beyond 32 bits, a
// minus sign negating modulo 2^32); a longer run must saturate.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agent_handler.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

uint32_t expected(const std::string& text) {
    size_t p = 0;
    while (p < text.size() && is_space(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    while (p < text.size() && text[p] == '0') ++p;
    size_t digits = 0;
    while (p + digits < text.size() && text[p + digits] >= '0' && text[p + digits] <= '9') ++digits;
    if (digits > 19) return UINT32_MAX;
    unsigned long long magnitude =
        digits == 0 ? 0 : strtoull(text.substr(p, digits).c_str(), nullptr, 10);
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A command-line argument never holds a NUL byte.
    std::string text(reinterpret_cast<const char*>(data),
                     strnlen(reinterpret_cast<const char*>(data), size));
    if (passkey_number(text.c_str()) != expected(text)) abort();
    return 0;
}
