// A JNI library with a deliberate use-after-free in JNI_OnLoad, built only
// in the asan preset. The VM tests load it to show that AddressSanitizer
// still stops the VM for a fault of ours, with the VM's suppressions in
// force.
#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Formats through vsnprintf, the very interceptor the VM's own report comes
// from, so the suppression would hide this if it were too wide.
void format(char* out, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(out, size, fmt, args);
    va_end(args);
}

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM*, void*) {
    char* name = static_cast<char*>(malloc(16));
    strcpy(name, "asan-canary");
    char* volatile freed = name;  // keeps the compiler from seeing through it
    free(name);
    char line[64];
    format(line, sizeof line, "loading %s", freed);
    return JNI_ERR;
}
