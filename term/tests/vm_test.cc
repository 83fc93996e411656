// The library inside a real VM (the JDK's, or in the 32-bit build Debian's
// 32-bit VM under qemu-i386): each test starts `java` on a small Java program
// (tests/java) that calls the natives and prints what it saw as "key=value"
// lines. The VM runs with -Xcheck:jni, so a misuse of JNI by the
// library shows up as a warning or a fatal error in its output.
#include <corvane/testing/process.h>
#include <corvane/testing/sandbox.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using corvane::testing::Argv;
using corvane::testing::Process;
using corvane::testing::read_file;
using corvane::testing::TempDir;

constexpr int kVmTimeoutMs = 120000;

struct VmRun {
    corvane::testing::Result result;
    std::map<std::string, std::string> values;  // the "key=value" lines
    std::string log;                            // what the library logged

    std::string operator[](const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? "(not printed)" : it->second;
    }
};

class java_vm : public ::testing::Test {
  protected:
    // The java program and the options this build runs it with.
    static Argv vm_command() {
        Argv words;
        std::istringstream in(TERM_VM);
        for (std::string w; in >> w;) words.push_back(w);
        return words;
    }

    // The java command line; `classpath` lists the folders that hold the
    // classes, the first class is the program to run.
    Argv java_argv(const std::string& classpath, const Argv& program,
                   const std::string& library_path = TERM_LIB_DIR) const {
        Argv argv = {"env"};
        std::string asan_runtime = TERM_ASAN_RUNTIME;
        if (!asan_runtime.empty()) {
            // The VM is not instrumented: it gets the runtime the library
            // expects, and keeps its own use of SIGSEGV. Its allocations
            // outlive the run by design, so leaks are not checked. Set for
            // the VM alone, since a sandbox around it carries its own runtime.
            // The suppressions name one fault of the VM itself (see the file).
            argv.push_back("LD_PRELOAD=" + asan_runtime);
            argv.push_back(
                "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:"
                "abort_on_error=1:detect_stack_use_after_return=0:"
                "suppressions=" TERM_ASAN_SUPPRESSIONS);
        }
        // The 32-bit build's VM is a target binary: it runs under the emulator.
        Argv java = corvane::testing::target(vm_command());
        java.insert(java.end(),
                    {"-Xcheck:jni", "-Xshare:off", "--add-opens=java.base/java.io=ALL-UNNAMED",
                     "-Djava.library.path=" + library_path, "-cp", classpath});
        argv.insert(argv.end(), java.begin(), java.end());
        argv.insert(argv.end(), program.begin(), program.end());
        return argv;
    }

    Process::Options vm_options() const {
        Process::Options opt;
        opt.env.push_back({"CORVANE_LOG_FILE", log_path()});
        return opt;
    }

    VmRun run_argv(const Argv& argv) const {
        VmRun run;
        run.result = corvane::testing::run(argv, "", kVmTimeoutMs, vm_options());
        std::istringstream lines(run.result.out);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos) run.values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        run.log = read_file(log_path());
        return run;
    }

    // runner: words put before the VM's command line (say, nohup).
    VmRun scenario(const Argv& args, const Argv& runner = {}) const {
        Argv program = {"termtest.ExecScenarios"};
        program.insert(program.end(), args.begin(), args.end());
        Argv argv = runner;
        Argv java = java_argv(TERM_TEST_CLASSES_DIR ":" TERM_CLASSES_DIR, program);
        argv.insert(argv.end(), java.begin(), java.end());
        return run_argv(argv);
    }

    // A run that went to its end, with no JNI warning from the checker.
    static void expect_clean(const VmRun& run) {
        EXPECT_EQ(run.result.exit_code(), 0) << run.result.out << run.result.err;
        EXPECT_NE(run.result.out.find("done\n"), std::string::npos) << run.result.out;
        EXPECT_EQ(run.result.out.find("WARNING in native method"), std::string::npos)
            << run.result.out;
    }

    std::string log_path() const { return dir_.file("exec.log"); }

    TempDir dir_;
};

TEST_F(java_vm, term_shell_runs_command_typed_through_master_and_reports_exit) {
    VmRun run = scenario({"shell"});
    expect_clean(run);
    // The id written into the caller's array is a real child's.
    EXPECT_EQ(run["pid_positive"], "true");
    // A command typed into the master reaches the shell and its output comes back.
    EXPECT_EQ(run["answer"], "answer-42");
    // The shell leads a session of its own (setsid in the child).
    EXPECT_EQ(run["session_leader"], "true");
    // The slave is the session's controlling terminal (stat's tty_nr is set).
    EXPECT_EQ(run["has_tty"], "true");
    // waitFor returns the shell's own exit code.
    EXPECT_EQ(run["status"], "5");
    // close leaves the FileDescriptor invalid, as the platform's own close does.
    EXPECT_EQ(run["valid_after_close"], "false");
    EXPECT_EQ(run.log, "I/Exec: JNI_OnLoad\n");
}

TEST_F(java_vm, term_window_size_seen_by_child_and_cut_to16_bits) {
    VmRun run = scenario({"winsize"});
    expect_clean(run);
    // Each key is the size set, and its value what `stty size` shows in the
    // child: the size as set, then sizes cut to their low 16 bits.
    EXPECT_EQ(run["size_40_132"], "40 132");
    EXPECT_EQ(run["size_65561_65616"], "25 80");
    EXPECT_EQ(run["size_65536_77"], "0 77");
    EXPECT_EQ(run["size_-1_100"], "65535 100");
    // The shell ended normally after the resizes.
    EXPECT_EQ(run["status"], "0");
}

TEST_F(java_vm, term_wait_for_exit_code_zero_for_signal_and255_when_exec_fails) {
    VmRun run = scenario({"status"});
    expect_clean(run);
    // An exit code comes back as it is.
    EXPECT_EQ(run["exit3"], "3");
    // A child ended by SIGKILL or SIGHUP gives 0, not the signal.
    EXPECT_EQ(run["killed"], "0");
    EXPECT_EQ(run["hungup"], "0");
    // A command that cannot be executed, and a null command, end the child with 255.
    EXPECT_EQ(run["missing"], "255");
    EXPECT_EQ(run["null_command"], "255");
    // The child writes nothing to the log when its exec fails.
    EXPECT_EQ(run.log, "I/Exec: JNI_OnLoad\n");
}

TEST_F(java_vm, term_bad_ids_neither_reap_other_children_nor_signal_own_group) {
    VmRun run = scenario({"bad-ids"});
    expect_clean(run);
    // The child has ended and waits to be reaped, so a wrong wait would take it.
    ASSERT_EQ(run["zombie"], "true");
    // 0 and -1 (any child of the group, any child) are refused without reaping it.
    EXPECT_EQ(run["wait_0"], "-1");
    EXPECT_EQ(run["wait_minus_1"], "-1");
    // An id that is no child of the VM's gives -1.
    EXPECT_EQ(run["wait_not_a_child"], "-1");
    // The child is still there for its own id, and gone after.
    EXPECT_EQ(run["wait_child"], "4");
    EXPECT_EQ(run["wait_again"], "-1");
    // hangupProcessGroup(0) did not reach the VM's own group: its other child
    // ended by the SIGTERM sent after, not by a SIGHUP.
    EXPECT_EQ(run["sibling_exit"], "143") << "143: ended by SIGTERM, 129: by SIGHUP";
}

// Also with the VM started under nohup: the VM then ignores SIGHUP, and a
// command that inherited that would shrug the hang-up off.
TEST_F(java_vm, term_hangup_reaches_grandchild_in_the_group) {
    struct Case {
        const char* name;
        Argv runner;
    } cases[] = {{"as started", {}}, {"under nohup", {"nohup"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmRun run = scenario({"hangup"}, c.runner);
        expect_clean(run);
        // The shell's background job is in the shell's process group.
        EXPECT_EQ(run["grandchild_group_is_child"], "true");
        // The hang-up ended the shell (a signal: waitFor gives 0)...
        EXPECT_EQ(run["status"], "0");
        // ...and the job in its group too.
        EXPECT_EQ(run["grandchild_ended"], "true");
    }
}

TEST_F(java_vm, term_arguments_arrive_as_low_bytes_cut_at_nul_and_null) {
    VmRun run = scenario({"args", TERM_SHOW_ARGS});
    expect_clean(run);
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"both", "argc=2|arg=78|arg=797a|"},     {"null_first", "argc=0|"},
        {"null_second", "argc=1|arg=78|"},       {"empty_first", "argc=2|arg=|arg=79|"},
        {"above_ff", "argc=2|arg=41e9|arg=79|"}, {"nul_inside", "argc=2|arg=6162|arg=79|"},
    };
    // Each case's key shows the argument count and the bytes of each
    // argument as show_args.sh received them.
    for (const Case& c : cases) {
        std::string shown = run[c.name];
        // The command starts with no signal blocked, whatever the VM's thread had.
        EXPECT_EQ(shown, std::string(c.shown) + "sigblk=0000000000000000|") << c.name;
    }
    // The descriptors the command holds: the terminal on 0, 1 and 2, and
    // ls's own folder descriptor, though the VM held a file open without
    // close-on-exec.
    EXPECT_EQ(run["child_fds"], "0 1 2 3");
}

TEST_F(java_vm, term_null_and_empty_pid_arrays_still_return_the_master) {
    VmRun run = scenario({"null-arrays"});
    expect_clean(run);
    // With no place for the id, a null or an empty array, the master still
    // comes back valid.
    EXPECT_EQ(run["null_array_valid"], "true");
    EXPECT_EQ(run["empty_array_valid"], "true");
}

TEST_F(java_vm, term_cycles_leave_no_descriptor_or_child_behind) {
    VmRun run = scenario({"cycles", "500"});
    expect_clean(run);
    // No start of the 500 gave an invalid master or a status other than 0.
    EXPECT_EQ(run["unexpected"], "0");
    // The VM holds as many descriptors after the cycles as before.
    EXPECT_EQ(run["leaked"], "0");
    // Every child was reaped.
    EXPECT_EQ(run["children_left"], "0");
}

TEST_F(java_vm, term_threads_each_command_talks_to_its_own_master) {
    VmRun run = scenario({"threads", "4", "40"});
    expect_clean(run);
    // No command's output arrived on another call's master, and every status was 0.
    EXPECT_EQ(run["wrong"], "0");
    // Every child was reaped.
    EXPECT_EQ(run["children_left"], "0");
}

TEST_F(java_vm, term_close_marks_closed_so_second_close_spares_reused_number) {
    VmRun run = scenario({"close"});
    expect_clean(run);
    // close marks the FileDescriptor closed.
    EXPECT_EQ(run["descriptor_after_close"], "-1");
    // The next file opened got the freed number, so a second close could hit it...
    EXPECT_EQ(run["number_reused"], "true");
    // ...and it is still open after that second close.
    EXPECT_EQ(run["other_still_open"], "true");
    // close and setPtyWindowSize with a null FileDescriptor did not stop the VM.
    EXPECT_EQ(run["null_descriptor_ignored"], "true");
}

struct PtmxCase {
    const char* name;
    corvane::testing::Binds binds;
    std::vector<std::string> hides;
    const char* message;
};

class java_vm_ptmx : public java_vm, public ::testing::WithParamInterface<PtmxCase> {};

void PrintTo(const PtmxCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(java_vm_ptmx, term_no_ptmx_gives_minus_one_and_zero_with_one_log_line_and_no_leak) {
    CORVANE_NEED_SANDBOX();
    Argv program = {"termtest.ExecScenarios", "no-ptmx"};
    VmRun run = run_argv(corvane::testing::sandbox_argv(
        GetParam().binds, GetParam().hides,
        java_argv(TERM_TEST_CLASSES_DIR ":" TERM_CLASSES_DIR, program)));
    expect_clean(run);
    // A FileDescriptor still comes back, holding -1, and the id written is 0.
    EXPECT_EQ(run["result_null"], "false");
    EXPECT_EQ(run["descriptor"], "-1");
    EXPECT_EQ(run["pid"], "0");
    // The failed call left no descriptor open in the VM.
    EXPECT_EQ(run["leaked"], "0");
    // Waiting for id 0 is refused (no child was started).
    EXPECT_EQ(run["wait"], "-1");
    EXPECT_EQ(run.log, std::string("I/Exec: JNI_OnLoad\n") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    termNoPtmx, java_vm_ptmx,
    ::testing::Values(PtmxCase{"missing",
                               {},
                               {"/dev/ptmx"},
                               "E/Exec: [ cannot open /dev/ptmx - No such file or directory ]\n"},
                      // Opens, but unlockpt refuses it: the opened descriptor must not stay behind.
                      PtmxCase{"notAMultiplexer",
                               {{"/dev/null", "/dev/ptmx"}},
                               {},
                               "E/Exec: [ trouble with /dev/ptmx - Invalid argument ]\n"}),
    [](const ::testing::TestParamInfo<PtmxCase>& info) { return std::string(info.param.name); });

struct LoadCase {
    const char* name;
    const char* exec_folder;  // under the broken classes, or "" for no Exec class at all
    // LoadProbe's one line: "loaded", or "threw=" and the class of what
    // System.loadLibrary threw when JNI_OnLoad refused the load.
    const char* outcome;
    const char* log;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class java_vm_load : public java_vm, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(java_vm_load, term_on_load_logs_and_refuses) {
    const LoadCase& c = GetParam();
    std::string classpath = TERM_TEST_CLASSES_DIR;
    if (std::string(c.exec_folder) == "good")
        classpath += ":" TERM_CLASSES_DIR;
    else if (*c.exec_folder)
        classpath += std::string(":") + TERM_BROKEN_DIR + "/" + c.exec_folder;
    VmRun run = run_argv(java_argv(classpath, {"termtest.LoadProbe"}));
    EXPECT_EQ(run.result.exit_code(), 0) << run.result.err;
    EXPECT_EQ(run.result.out, std::string(c.outcome) + "\n") << run.result.err;
    EXPECT_EQ(run.log, c.log);
}

#if TERM_ASAN_BUILD
// The VM's suppressions must leave our own faults reported: a library with a
// use-after-free in JNI_OnLoad, loaded the same way, must stop the VM.
TEST_F(java_vm, asan_still_stops_the_vm_for_a_fault_of_ours) {
    VmRun run = run_argv(java_argv(TERM_TEST_CLASSES_DIR, {"termtest.LoadProbe", "asan-canary"},
                                   TERM_ASAN_CANARY_DIR));
    EXPECT_NE(run.result.exit_code(), 0) << run.result.out;
    EXPECT_NE(run.result.err.find("AddressSanitizer: heap-use-after-free"), std::string::npos)
        << run.result.err;
    EXPECT_NE(run.result.err.find("JNI_OnLoad"), std::string::npos) << run.result.err;
}
#endif

INSTANTIATE_TEST_SUITE_P(
    termOnLoad, java_vm_load,
    ::testing::Values(
        LoadCase{"good", "good", "loaded", "I/Exec: JNI_OnLoad\n"},
        LoadCase{"classMissing", "", "threw=java.lang.NoClassDefFoundError",
                 "I/Exec: JNI_OnLoad\n"
                 "E/Exec: Native registration unable to find class 'ravelin/pelquin/Exec'\n"
                 "E/Exec: ERROR: registerNatives failed\n"},
        LoadCase{"methodMissing", "missing_method", "threw=java.lang.NoSuchMethodError",
                 "I/Exec: JNI_OnLoad\n"
                 "E/Exec: RegisterNatives failed for 'ravelin/pelquin/Exec'\n"
                 "E/Exec: ERROR: registerNatives failed\n"},
        LoadCase{"wrongSignature", "wrong_signature", "threw=java.lang.NoSuchMethodError",
                 "I/Exec: JNI_OnLoad\n"
                 "E/Exec: RegisterNatives failed for 'ravelin/pelquin/Exec'\n"
                 "E/Exec: ERROR: registerNatives failed\n"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
