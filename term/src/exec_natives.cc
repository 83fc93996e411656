// The natives of ravelin/pelquin/Exec. None raises a Java exception of its
// own: failures are logged under "Exec" or ignored.
#include <android/log.h>
#include <errno.h>
#include <jni.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "fd_handles.h"
#include "pty_spawn.h"

namespace {

constexpr char kTag[] = "Exec";

void log_errno(const char* format, int error) {
    char text[128];
    // GNU strerror_r: the text may come back in `text` or as a static string.
    const char* message = strerror_r(error, text, sizeof text);
    __android_log_print(ANDROID_LOG_ERROR, kTag, format, message);
}

// The Java string as bytes, one per UTF-16 unit (its low 8 bits), ended by
// a zero byte; null when `s` is null. Returns false when the copy could not
// be made: no memory for it, or the VM could not hand out the characters
// (it then has an OutOfMemoryError pending).
bool narrow_string(JNIEnv* env, jstring s, char** out) {
    *out = nullptr;
    if (s == nullptr) return true;
    // Everything but the copy happens outside the critical region, where no
    // other JNI call and no allocation may run.
    jsize length = env->GetStringLength(s);
    if (length < 0) return false;
    char* bytes = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (bytes == nullptr) return false;
    const jchar* chars = env->GetStringCritical(s, nullptr);
    if (chars == nullptr) {
        free(bytes);
        return false;
    }
    for (jsize i = 0; i < length; ++i) bytes[i] = static_cast<char>(chars[i] & 0xff);
    bytes[length] = '\0';
    env->ReleaseStringCritical(s, chars);
    *out = bytes;
    return true;
}

// The three converted strings of one call, freed together.
struct CommandStrings {
    char* command = nullptr;
    char* first = nullptr;
    char* second = nullptr;
    ~CommandStrings() {
        free(second);
        free(first);
        free(command);
    }
};

void store_pid(JNIEnv* env, jintArray pid_array, pid_t pid) {
    if (pid_array == nullptr || env->GetArrayLength(pid_array) <= 0) return;
    auto* elements = static_cast<jint*>(env->GetPrimitiveArrayCritical(pid_array, nullptr));
    if (elements == nullptr) return;
    elements[0] = pid;
    env->ReleasePrimitiveArrayCritical(pid_array, elements, 0);
}

// The descriptor number inside a FileDescriptor, or -1 when there is none
// to use (a null object, or reading it raised an exception).
int descriptor_of(JNIEnv* env, jobject file_descriptor) {
    if (file_descriptor == nullptr) return -1;
    jint fd = env->GetIntField(file_descriptor, field_fileDescriptor_descriptor);
    if (env->ExceptionCheck()) return -1;
    return fd;
}

jobject android_os_Exec_createSubProcess(JNIEnv* env, jobject, jstring command, jstring first,
                                         jstring second, jintArray pid_array) {
    CommandStrings strings;
    bool converted = narrow_string(env, command, &strings.command) &&
                     narrow_string(env, first, &strings.first) &&
                     narrow_string(env, second, &strings.second);
    // Running the command with an argument missing would run another
    // command than the one asked for: nothing is started.
    if (!converted) log_errno("[ cannot copy the command's arguments - %s ]\n", ENOMEM);
    // A pending exception (the VM ran out of memory) forbids further JNI
    // calls; it reaches the Java caller as it is.
    if (env->ExceptionCheck()) return nullptr;

    PtySpawnResult child;
    if (converted) {
        child = spawn_on_pty(strings.command, strings.first, strings.second);
        if (child.failure_format != nullptr) log_errno(child.failure_format, child.failure_errno);
    }

    store_pid(env, pid_array, child.pid);

    jobject result = env->NewObject(class_fileDescriptor, method_fileDescriptor_init);
    if (result == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Couldn't create a FileDescriptor.");
        // Nobody could ever close the master now; closing it hangs up the
        // child's terminal, and the caller still has its id to reap it.
        if (child.master >= 0) close(child.master);
        return nullptr;
    }
    env->SetIntField(result, field_fileDescriptor_descriptor, child.master);
    return result;
}

void android_os_Exec_setPtyWindowSize(JNIEnv* env, jobject, jobject file_descriptor, jint row,
                                      jint col, jint xpixel, jint ypixel) {
    int fd = descriptor_of(env, file_descriptor);
    if (fd < 0) return;
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(row);
    size.ws_col = static_cast<unsigned short>(col);
    size.ws_xpixel = static_cast<unsigned short>(xpixel);
    size.ws_ypixel = static_cast<unsigned short>(ypixel);
    ioctl(fd, TIOCSWINSZ, &size);
}

// Returns the child's exit code, 0 when a signal ended it, and -1 when there
// is nothing to wait for: no child of this process with that id, or an id
// that is not a single process (0 and negative ids would reap whichever
// child of a process group ends first, possibly one the VM itself started).
jint android_os_Exec_waitFor(JNIEnv*, jobject, jint pid) {
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

void android_os_Exec_close(JNIEnv* env, jobject, jobject file_descriptor) {
    int fd = descriptor_of(env, file_descriptor);
    if (fd < 0) return;
    // Not retried on EINTR: the descriptor is released either way.
    close(fd);
    // Marks it closed, as FileDescriptor itself does: a second close, or a
    // stream still wrapping this object, must not close whatever descriptor
    // the number is given to next.
    env->SetIntField(file_descriptor, field_fileDescriptor_descriptor, -1);
}

// Only ids that name a group other than the VM's: kill(0, ...) and
// kill(-own group, ...) would hang up the VM itself, and kill(-1, ...) every
// process it may signal.
void android_os_Exec_hangupProcessGroup(JNIEnv*, jobject, jint pid) {
    if (pid <= 1 || pid == getpgrp()) return;
    kill(-pid, SIGHUP);
}

}  // namespace

const JNINativeMethod method_table[5] = {
    {const_cast<char*>("createSubprocess"),
     const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;[I)"
                       "Ljava/io/FileDescriptor;"),
     reinterpret_cast<void*>(android_os_Exec_createSubProcess)},
    {const_cast<char*>("setPtyWindowSize"), const_cast<char*>("(Ljava/io/FileDescriptor;IIII)V"),
     reinterpret_cast<void*>(android_os_Exec_setPtyWindowSize)},
    {const_cast<char*>("waitFor"), const_cast<char*>("(I)I"),
     reinterpret_cast<void*>(android_os_Exec_waitFor)},
    {const_cast<char*>("close"), const_cast<char*>("(Ljava/io/FileDescriptor;)V"),
     reinterpret_cast<void*>(android_os_Exec_close)},
    {const_cast<char*>("hangupProcessGroup"), const_cast<char*>("(I)V"),
     reinterpret_cast<void*>(android_os_Exec_hangupProcessGroup)},
};
