// The library's one entry point: caches the FileDescriptor handles the
// natives need, then binds the natives to the application's Exec class.
#include <android/log.h>
#include <jni.h>

#include "fd_handles.h"

// These are written once by registerFileDescriptor inside JNI_OnLoad. The class is held as a
// global reference so that it stays valid after the load call returns.
jclass class_fileDescriptor;
jfieldID field_fileDescriptor_descriptor;
jmethodID method_fileDescriptor_init;

namespace {

constexpr char kTag[] = "Exec";
constexpr char classPathName[] = "ravelin/pelquin/Exec";

void log_error(const char* message) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s", message);
}

// Stops at the first lookup that fails and leaves the later handles unset; each failure is logged
// with its own message.
bool registerFileDescriptor(JNIEnv* env) {
    jclass local = env->FindClass("java/io/FileDescriptor");
    if (local == nullptr) {
        log_error("Can't find class java/io/FileDescriptor");
        return false;
    }
    class_fileDescriptor = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (class_fileDescriptor == nullptr) {
        log_error("Can't get global ref to class java/io/FileDescriptor");
        return false;
    }
    field_fileDescriptor_descriptor = env->GetFieldID(class_fileDescriptor, "descriptor", "I");
    // GetFieldID returns null with a NoSuchFieldError pending, and that must be cleared before the
    // second lookup may run.
    if (field_fileDescriptor_descriptor == nullptr) {
        // The device's VM calls the int field "descriptor"; OpenJDK's class
        // keeps the same number in "fd". Either one will do.
        env->ExceptionClear();
        field_fileDescriptor_descriptor = env->GetFieldID(class_fileDescriptor, "fd", "I");
    }
    if (field_fileDescriptor_descriptor == nullptr) {
        log_error("Can't find FileDescriptor.descriptor");
        return false;
    }
    method_fileDescriptor_init = env->GetMethodID(class_fileDescriptor, "<init>", "()V");
    if (method_fileDescriptor_init == nullptr) {
        log_error("Can't find FileDescriptor.init");
        return false;
    }
    return true;
}

bool registerNatives(JNIEnv* env) {
    jclass clazz = env->FindClass(classPathName);
    if (clazz == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "Native registration unable to find class '%s'", classPathName);
        return false;
    }
    // The count comes from the table's own size, five entries, so it always matches the array.
    jint count = sizeof method_table / sizeof method_table[0];
    jint registered = env->RegisterNatives(clazz, method_table, count);
    env->DeleteLocalRef(clazz);
    if (registered < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "RegisterNatives failed for '%s'",
                            classPathName);
        return false;
    }
    return true;
}

}  // namespace

// Returns the JNI version the natives are written for. A failure while fetching the environment or
// the FileDescriptor handles returns -1, while a failure to bind the natives returns 0.
extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* vm, void*) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "JNI_OnLoad");
    void* env = nullptr;
    // JNI_OnLoad runs on the thread loading the library, which is already attached, so GetEnv
    // yields its environment directly.
    if (vm->GetEnv(&env, JNI_VERSION_1_4) != JNI_OK) {
        log_error("ERROR: GetEnv failed");
        return -1;
    }
    if (!registerFileDescriptor(static_cast<JNIEnv*>(env))) {
        log_error("ERROR: registerFileDescriptor failed");
        return -1;
    }
    if (!registerNatives(static_cast<JNIEnv*>(env))) {
        log_error("ERROR: registerNatives failed");
        return 0;
    }
    return JNI_VERSION_1_4;
}
