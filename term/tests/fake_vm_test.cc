// JNI_OnLoad and the natives against a hand-made JNI environment, loaded with
// dlopen like the VM does. A stand-in VM is used only for what the JDK's VM
// cannot be made to do on demand: refuse the 1.4 environment, lose
// java/io/FileDescriptor or its members, or fail to allocate a
// FileDescriptor object. Everything else is tested in the real VM.
#include <corvane/testing/process.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using corvane::testing::read_file;
using corvane::testing::TempDir;

// What the stand-in VM answers and what it was asked.
struct FakeVm {
    // GetEnv hands back this value for version 1.4; anything but JNI_OK leaves the caller's env
    // pointer untouched. The next five switches each make one lookup in JNI_OnLoad's
    // FileDescriptor and Exec steps answer null.
    jint get_env_result = JNI_OK;
    bool has_file_descriptor = true;
    bool global_ref_works = true;
    bool has_descriptor_field = true;
    bool has_constructor = true;
    bool has_exec = true;
    // RegisterNatives first records the table it was given, then returns this value, so the
    // registered methods can be checked even when registration is refused.
    jint register_result = 0;
    // When false, NewObject answers null, as a VM that cannot allocate the FileDescriptor would.
    bool new_object_works = true;
    jsize string_length = -1;   // below 0: no buffer can be had for a string
    bool strings_work = false;  // jstrings are then std::u16string pointers
    // Raised by GetStringCritical when strings do not work and never lowered, since ExceptionClear
    // does nothing; ExceptionCheck reports it.
    bool exception_pending = false;

    // Every name asked of FindClass, in order, whether or not it was found; empty means no lookup
    // happened.
    std::vector<std::string> found_classes;
    // The JNINativeMethod entries are copied, not the name and signature strings they point to.
    std::vector<JNINativeMethod> registered;
    int local_refs_deleted = 0;
    // The last value SetIntField stored into the FileDescriptor; -2 means SetIntField was never
    // called.
    jint descriptor_set = -2;
    // The one-element array every GetPrimitiveArrayCritical call returns, so the child's id lands
    // here; -2 means nothing was written.
    jint pid_array[1] = {-2};
};

// Points at the running fixture's FakeVm from SetUp on; a forked child sees its own copy.
FakeVm* vm_state;  // the stand-in's functions are plain C pointers

// Distinct non-null handles.
char file_descriptor_class, exec_class, global_class, field_id, method_id, fd_object, pid_array;

// The address of one of the handle chars, so each handle is distinct, non-null and compared only
// by identity.
jobject as_object(char& c) {
    return reinterpret_cast<jobject>(&c);
}

// Records the name first, then answers only the two classes the library needs, each behind its own
// switch.
jclass find_class(JNIEnv*, const char* name) {
    vm_state->found_classes.push_back(name);
    if (strcmp(name, "java/io/FileDescriptor") == 0 && vm_state->has_file_descriptor)
        return static_cast<jclass>(as_object(file_descriptor_class));
    if (strcmp(name, "ravelin/pelquin/Exec") == 0 && vm_state->has_exec)
        return static_cast<jclass>(as_object(exec_class));
    return nullptr;
}
// Every global reference is the same handle, whatever object it was asked for.
jobject new_global_ref(JNIEnv*, jobject) {
    return vm_state->global_ref_works ? as_object(global_class) : nullptr;
}
void delete_local_ref(JNIEnv*, jobject) {
    vm_state->local_refs_deleted++;
}
// Any field name is accepted; only the int signature "I" and the switch decide.
jfieldID get_field_id(JNIEnv*, jclass, const char*, const char* sig) {
    bool ok = vm_state->has_descriptor_field && strcmp(sig, "I") == 0;
    return ok ? reinterpret_cast<jfieldID>(&field_id) : nullptr;
}
// Only the no-argument constructor is found, so a request for any other method answers null.
jmethodID get_method_id(JNIEnv*, jclass, const char* name, const char* sig) {
    bool ok = vm_state->has_constructor && strcmp(name, "<init>") == 0 && strcmp(sig, "()V") == 0;
    return ok ? reinterpret_cast<jmethodID>(&method_id) : nullptr;
}
jint register_natives(JNIEnv*, jclass, const JNINativeMethod* methods, jint count) {
    vm_state->registered.assign(methods, methods + count);
    return vm_state->register_result;
}
void exception_clear(JNIEnv*) {}
jboolean exception_check(JNIEnv*) {
    return vm_state->exception_pending;
}
jobject new_object(JNIEnv*, jclass, jmethodID, va_list) {
    return vm_state->new_object_works ? as_object(fd_object) : nullptr;
}
void set_int_field(JNIEnv*, jobject, jfieldID, jint value) {
    vm_state->descriptor_set = value;
}
// Every array reads as one element long, matching the single slot in pid_array.
jsize get_array_length(JNIEnv*, jarray) {
    return 1;
}
// A jstring here is the address of a std::u16string; this is only valid for handles made by
// as_jstring while strings_work is set.
const std::u16string& text_of(jstring s) {
    return *reinterpret_cast<const std::u16string*>(s);
}
// The const_cast only satisfies jstring's type; the functions here read the text and never write
// it.
jstring as_jstring(const std::u16string& text) {
    return reinterpret_cast<jstring>(const_cast<std::u16string*>(&text));
}
// With strings off, the length is whatever string_length says: -1 by default, or a real-looking 3
// so that copying proceeds to GetStringCritical.
jsize get_string_length(JNIEnv*, jstring s) {
    return vm_state->strings_work ? jsize(text_of(s).size()) : vm_state->string_length;
}
// Unless strings work, the VM could not pin the characters: it raises
// OutOfMemoryError.
const jchar* get_string_critical(JNIEnv*, jstring s, jboolean*) {
    if (vm_state->strings_work) return reinterpret_cast<const jchar*>(text_of(s).data());
    // Leaves the exception pending, so any later JNI call by the library would be a call while an
    // exception is pending.
    vm_state->exception_pending = true;
    return nullptr;
}
void release_string_critical(JNIEnv*, jstring, const jchar*) {}
// The array handle is ignored; each call returns the same slot in the current FakeVm.
void* get_array_critical(JNIEnv*, jarray, jboolean*) {
    return vm_state->pid_array;
}
void release_array_critical(JNIEnv*, jarray, void*, jint) {}

// Declared ahead because FakeJni stores its address, while its body needs fake_jni, which is
// defined after.
jint get_env(JavaVM*, void** env, jint version);

// The tables are value-initialized, so every JNI function not assigned below is a null pointer and
// a call to it by the library would crash the test instead of passing unnoticed.
struct FakeJni {
    JNINativeInterface_ functions{};
    JNIEnv env{};
    JNIInvokeInterface_ invoke{};
    JavaVM vm{};
    FakeJni() {
        functions.FindClass = find_class;
        functions.NewGlobalRef = new_global_ref;
        functions.DeleteLocalRef = delete_local_ref;
        functions.GetFieldID = get_field_id;
        functions.GetMethodID = get_method_id;
        functions.RegisterNatives = register_natives;
        functions.ExceptionClear = exception_clear;
        functions.ExceptionCheck = exception_check;
        functions.NewObjectV = new_object;  // what C++'s NewObject calls
        functions.SetIntField = set_int_field;
        functions.GetArrayLength = get_array_length;
        functions.GetStringLength = get_string_length;
        functions.GetStringCritical = get_string_critical;
        functions.ReleaseStringCritical = release_string_critical;
        functions.GetPrimitiveArrayCritical = get_array_critical;
        functions.ReleasePrimitiveArrayCritical = release_array_critical;
        env.functions = &functions;
        invoke.GetEnv = get_env;
        vm.functions = &invoke;
    }
};
// One environment for the whole run: its tables never change after construction, and all per-test
// state lives in the FakeVm that vm_state points at.
FakeJni fake_jni;

// Only version 1.4 is served; any other version gets JNI_EVERSION whatever get_env_result says.
jint get_env(JavaVM*, void** env, jint version) {
    if (version != JNI_VERSION_1_4) return JNI_EVERSION;
    if (vm_state->get_env_result == JNI_OK) *env = &fake_jni.env;
    return vm_state->get_env_result;
}

// The count includes ".", ".." and the descriptor opendir holds, but these cancel out because it
// is only compared before and after a call; -1 when the folder cannot be read.
int open_descriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) count++;
    closedir(dir);
    return count;
}

class fake_vm_load : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the library is loaded or called, so everything it logs lands in this test's
        // own file, read back by log().
        setenv("CORVANE_LOG_FILE", dir_.file("exec.log").c_str(), 1);
        // Must be set before load(): the JNI functions reach the state only through this global.
        vm_state = &vm_;
        library_ = dlopen(TERM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        on_load_ = reinterpret_cast<jint (*)(JavaVM*, void*)>(dlsym(library_, "JNI_OnLoad"));
        ASSERT_NE(on_load_, nullptr);
    }
    void TearDown() override {
        // library_ stays null when dlopen failed and SetUp stopped at its assertion.
        if (library_ != nullptr) dlclose(library_);
        unsetenv("CORVANE_LOG_FILE");
    }

    jint load() { return on_load_(&fake_jni.vm, nullptr); }
    std::string log() const { return read_file(dir_.file("exec.log")); }

    FakeVm vm_;
    TempDir dir_;
    void* library_ = nullptr;
    jint (*on_load_)(JavaVM*, void*) = nullptr;
};

TEST_F(fake_vm_load, term_on_load_registers_five_natives_in_order_and_returns14) {
    // 0x00010004 is JNI_VERSION_1_4.
    EXPECT_EQ(load(), 0x00010004);
    EXPECT_EQ(log(), "I/Exec: JNI_OnLoad\n");
    const char* expected[][2] = {
        {"createSubprocess",
         "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;[I)Ljava/io/FileDescriptor;"},
        {"setPtyWindowSize", "(Ljava/io/FileDescriptor;IIII)V"},
        {"waitFor", "(I)I"},
        {"close", "(Ljava/io/FileDescriptor;)V"},
        {"hangupProcessGroup", "(I)V"},
    };
    // Asserted so the loop below never indexes past the recorded entries.
    ASSERT_EQ(vm_.registered.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(vm_.registered[i].name, expected[i][0]);
        EXPECT_STREQ(vm_.registered[i].signature, expected[i][1]);
        EXPECT_NE(vm_.registered[i].fnPtr, nullptr);
    }
}

TEST_F(fake_vm_load, term_on_load_fails_without_a14_environment) {
    vm_.get_env_result = JNI_EVERSION;
    EXPECT_EQ(load(), -1);
    EXPECT_EQ(log(), "I/Exec: JNI_OnLoad\nE/Exec: ERROR: GetEnv failed\n");
    // A GetEnv failure ends the load before any class lookup.
    EXPECT_TRUE(vm_.found_classes.empty());
}

// One refused step of JNI_OnLoad: name names the test, arrange flips one switch, result is the
// expected return value, log the lines expected after "I/Exec: JNI_OnLoad".
struct FailureCase {
    const char* name;
    void (*arrange)(FakeVm&);
    jint result;
    const char* log;
};

class fake_vm_load_failure : public fake_vm_load,
                             public ::testing::WithParamInterface<FailureCase> {};

// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(fake_vm_load_failure, term_on_load_logs_step_and_returns_its_value) {
    GetParam().arrange(vm_);
    EXPECT_EQ(load(), GetParam().result);
    EXPECT_EQ(log(), std::string("I/Exec: JNI_OnLoad\n") + GetParam().log);
}

// The generator makes each case's name the test's suffix, so a failure names the step.
INSTANTIATE_TEST_SUITE_P(
    termOnLoad, fake_vm_load_failure,
    ::testing::Values(
        FailureCase{"noFileDescriptor", [](FakeVm& vm) { vm.has_file_descriptor = false; }, -1,
                    "E/Exec: Can't find class java/io/FileDescriptor\n"
                    "E/Exec: ERROR: registerFileDescriptor failed\n"},
        FailureCase{"noGlobalRef", [](FakeVm& vm) { vm.global_ref_works = false; }, -1,
                    "E/Exec: Can't get global ref to class java/io/FileDescriptor\n"
                    "E/Exec: ERROR: registerFileDescriptor failed\n"},
        FailureCase{"noDescriptorField", [](FakeVm& vm) { vm.has_descriptor_field = false; }, -1,
                    "E/Exec: Can't find FileDescriptor.descriptor\n"
                    "E/Exec: ERROR: registerFileDescriptor failed\n"},
        FailureCase{"noConstructor", [](FakeVm& vm) { vm.has_constructor = false; }, -1,
                    "E/Exec: Can't find FileDescriptor.init\n"
                    "E/Exec: ERROR: registerFileDescriptor failed\n"},
        FailureCase{"noExecClass", [](FakeVm& vm) { vm.has_exec = false; }, 0,
                    "E/Exec: Native registration unable to find class 'ravelin/pelquin/Exec'\n"
                    "E/Exec: ERROR: registerNatives failed\n"},
        FailureCase{"registerRefused", [](FakeVm& vm) { vm.register_result = -1; }, 0,
                    "E/Exec: RegisterNatives failed for 'ravelin/pelquin/Exec'\n"
                    "E/Exec: ERROR: registerNatives failed\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(fake_vm_load, term_on_load_releases_local_class_ref_even_when_global_ref_fails) {
    vm_.global_ref_works = false;
    load();
    // One deletion: the local FileDescriptor class reference from FindClass, released even though
    // the load stops at the global reference.
    EXPECT_EQ(vm_.local_refs_deleted, 1);
}

// Without a FileDescriptor to carry it the master could never be closed:
// it is closed at once, and the child can still be reaped by its id.
TEST_F(fake_vm_load, term_create_closes_master_when_no_file_descriptor_can_be_made) {
    ASSERT_EQ(load(), 0x00010004);
    using Create = jobject (*)(JNIEnv*, jobject, jstring, jstring, jstring, jintArray);
    // Entry 0 is createSubprocess, in the order the first test checks.
    auto create = reinterpret_cast<Create>(vm_.registered.at(0).fnPtr);
    // Switched off only after load(), so the load itself is unaffected.
    vm_.new_object_works = false;
    // Counted after load(), so only what createSubprocess opens or closes changes the count.
    int before = open_descriptors();
    // Null strings keep the stand-in free of string support: the child's
    // exec has no command and it exits with 255.
    jobject result = create(&fake_jni.env, nullptr, nullptr, nullptr, nullptr,
                            reinterpret_cast<jintArray>(&pid_array));
    EXPECT_EQ(result, nullptr);
    // An equal count shows the master and every other descriptor the call opened were closed.
    EXPECT_EQ(open_descriptors(), before);
    ASSERT_GT(vm_.pid_array[0], 0);
    int status = 0;
    // Reaping here also keeps the child from lingering as a zombie after the test.
    ASSERT_EQ(waitpid(vm_.pid_array[0], &status, 0), vm_.pid_array[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(log(), "I/Exec: JNI_OnLoad\nE/Exec: Couldn't create a FileDescriptor.\n");
}

// Running the command with an argument dropped would run another command:
// nothing is started when an argument cannot be copied.
TEST_F(fake_vm_load, term_create_starts_nothing_when_an_argument_cannot_be_copied) {
    ASSERT_EQ(load(), 0x00010004);
    using Create = jobject (*)(JNIEnv*, jobject, jstring, jstring, jstring, jintArray);
    auto create = reinterpret_cast<Create>(vm_.registered.at(0).fnPtr);
    // With strings off and string_length -1, this handle reads as a string whose buffer cannot be
    // had.
    static char some_string;
    int before = open_descriptors();
    jobject result =
        create(&fake_jni.env, nullptr, nullptr, reinterpret_cast<jstring>(&some_string), nullptr,
               reinterpret_cast<jintArray>(&pid_array));
    EXPECT_EQ(result, as_object(fd_object));
    // The FileDescriptor still comes back, holding -1, and the id written is 0: nothing was
    // started.
    EXPECT_EQ(vm_.descriptor_set, -1);
    EXPECT_EQ(vm_.pid_array[0], 0);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(log(),
              "I/Exec: JNI_OnLoad\n"
              "E/Exec: [ cannot copy the command's arguments - Cannot allocate memory ]\n");
}

TEST_F(fake_vm_load, term_create_leaves_the_vms_out_of_memory_error_to_the_caller) {
    ASSERT_EQ(load(), 0x00010004);
    using Create = jobject (*)(JNIEnv*, jobject, jstring, jstring, jstring, jintArray);
    auto create = reinterpret_cast<Create>(vm_.registered.at(0).fnPtr);
    static char some_string;
    // The length now succeeds, so copying reaches GetStringCritical, which fails and raises
    // OutOfMemoryError.
    vm_.string_length = 3;
    int before = open_descriptors();
    jobject result = create(&fake_jni.env, nullptr, reinterpret_cast<jstring>(&some_string),
                            nullptr, nullptr, reinterpret_cast<jintArray>(&pid_array));
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(vm_.pid_array[0], -2) << "no JNI call while the exception is pending";
    // -2 in both places shows neither SetIntField nor the array was touched once the exception was
    // pending.
    EXPECT_EQ(vm_.descriptor_set, -2);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(log(),
              "I/Exec: JNI_OnLoad\n"
              "E/Exec: [ cannot copy the command's arguments - Cannot allocate memory ]\n");
}

// What a test's child process, forked so that whatever it changes in the
// process (signal dispositions, its process group, its limits, a seccomp
// filter) stays there, wrote to its pipe, and how it ended.
struct ChildReport {
    std::string text;
    // Stays -1 when pipe2 or fork fails, so a test sees a status that is not a clean exit.
    int status = -1;
};

ChildReport in_child(const std::function<std::string()>& body) {
    ChildReport report;
    int out[2];
    // O_CLOEXEC keeps the write end out of any command the body execs, so the parent's EOF is not
    // held up by the command and the end does not show up among the command's descriptors.
    if (pipe2(out, O_CLOEXEC) != 0) return report;
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        std::string text = body();
        ssize_t ignored = write(out[1], text.data(), text.size());
        (void)ignored;
        // _exit ends the forked child without running exit handlers or flushing stdio buffers
        // copied from the parent.
        _exit(0);
    }
    // The parent must drop its own write end, or read would never return 0.
    close(out[1]);
    char buf[4096];
    // Reads until EOF, retrying a read cut short by a signal and stopping on any other error.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.text.append(buf, size_t(n));
    }
    close(out[0]);
    // pid is -1 when fork failed; there is then no child to wait for.
    if (pid > 0) waitpid(pid, &report.status, 0);
    return report;
}

// createSubprocess through the stand-in VM, with real strings: everything the
// command printed on its terminal, its "\r\n" made "\n", once it has ended.
std::string run_command(FakeVm& vm, const std::u16string& command, const std::u16string& first,
                        const std::u16string& second) {
    using Create = jobject (*)(JNIEnv*, jobject, jstring, jstring, jstring, jintArray);
    auto create = reinterpret_cast<Create>(vm.registered.at(0).fnPtr);
    // From here on, jstrings are read as std::u16string pointers by the string functions.
    vm.strings_work = true;
    create(&fake_jni.env, nullptr, as_jstring(command), as_jstring(first), as_jstring(second),
           reinterpret_cast<jintArray>(&pid_array));
    // createSubprocess stores the master through SetIntField; -1 or the untouched -2 both mean no
    // command runs.
    int master = vm.descriptor_set;
    if (master < 0) return "(nothing started)";
    std::string text;
    char buf[1024];
    // The master reads EIO once the command's side of the terminal is closed.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(master);
    // Reaps the command so nothing is left behind in the child running this.
    waitpid(vm.pid_array[0], nullptr, 0);
    // The terminal turns each "\n" into "\r\n"; erasing the "\r" turns, say, "a\r\nb\r\n" into
    // "a\nb\n".
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// The command starts with every signal at its default action, whatever the
// VM ignored (a VM under nohup ignores SIGHUP, and the hang-up could then not
// end the command), and a hang-up aimed at the VM's own group is refused like
// 0 and 1.
TEST_F(fake_vm_load, term_command_starts_with_default_signals_and_the_vms_group_is_never_hung_up) {
    ASSERT_EQ(load(), 0x00010004);
    using Hangup = void (*)(JNIEnv*, jobject, jint);
    // Entry 4 is hangupProcessGroup.
    auto hangup = reinterpret_cast<Hangup>(vm_.registered.at(4).fnPtr);
    struct Case {
        const char* name;
        std::function<std::string()> body;
        const char* expected;
    } cases[] = {
        {"SIGHUP and SIGINT ignored by the VM",
         [&] {
             // Ignored dispositions survive fork and exec, so only a reset in the child the
             // library forks can give grep an all-zero SigIgn line, read from grep's own status.
             signal(SIGHUP, SIG_IGN);
             signal(SIGINT, SIG_IGN);
             return run_command(vm_, u"/bin/grep", u"^SigIgn", u"/proc/self/status");
         },
         "SigIgn:\t0000000000000000\n"},
        {"hang-up of the VM's own group",
         [&] {
             // Makes this forked child the leader of a group of its own, so a hang-up that got
             // through would end only it; "still running" shows it reached its return.
             setpgid(0, 0);
             hangup(&fake_jni.env, nullptr, jint(getpgrp()));
             return std::string("still running");
         },
         "still running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildReport report = in_child(c.body);
        // A hang-up that got through would show as a signal, not as exit code 0.
        EXPECT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0)
            << "status " << report.status;
        EXPECT_EQ(report.text, c.expected);
    }
}

// Makes close_range fail with ENOSYS in this process and its children, as on
// the tablet's kernel, which predates it. False where no filter can be
// installed.
bool hide_close_range() {
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    const unsigned arch = AUDIT_ARCH_I386;
#endif
    // Loads the architecture and allows every call from another one; then loads the call number
    // and, for close_range only, returns ENOSYS instead of running it.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The program length in instructions: seven.
    sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // no_new_privs is required to install a filter without privileges; the final close_range on an
    // unused range confirms the filter answers ENOSYS. The filter stays for the rest of the
    // process, hence its use only inside in_child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           syscall(__NR_close_range, 1000000, 1000000, 0) == -1 && errno == ENOSYS;
}

// Without close_range, a descriptor above the soft limit (opened before the
// limit was lowered) must not reach the command either.
TEST_F(fake_vm_load, term_command_holds_only_its_terminal_without_close_range) {
    ASSERT_EQ(load(), 0x00010004);
    struct Case {
        const char* name;
        int soft_limit;
        int extra_fd;
    } cases[] = {
        {"descriptor below the soft limit", 1024, 200},
        {"descriptor above the soft limit", 64, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildReport report = in_child([&]() -> std::string {
            int null_fd = open("/dev/null", O_RDONLY);
            // Any failure here returns a text that cannot match the expected listing, so the case
            // fails.
            if (null_fd < 0 || dup2(null_fd, c.extra_fd) != c.extra_fd)
                return "no extra descriptor";
            // Only the duplicated number remains open beyond 0 to 2 and the pipe's close-on-exec
            // end.
            close(null_fd);
            rlimit files;
            getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = rlim_t(c.soft_limit);
            // Only the soft limit changes; the hard limit stays as it was.
            if (setrlimit(RLIMIT_NOFILE, &files) != 0) return "no lower soft limit";
            if (!hide_close_range()) return "no seccomp";
            // ls lists its own descriptors, since /proc/self is ls by then.
            return run_command(vm_, u"/bin/ls", u"-1", u"/proc/self/fd");
        });
        // GTEST_SKIP returns from the test at once, so no later case runs either.
        if (report.text == "no seccomp")
            GTEST_SKIP() << "no seccomp filter can be installed here (qemu-user refuses "
                            "them), so close_range cannot be made to fail";
        // ls reads its own descriptor folder through 3.
        EXPECT_EQ(report.text, "0\n1\n2\n3\n");
    }
}

}  // namespace
