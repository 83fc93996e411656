// Test support: run a command inside sim/devsandbox, where simulated devices
// appear at the fixed device paths.
#pragma once

#include <corvane/testing/process.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

using Binds = std::vector<std::pair<std::string, std::string>>;  // source, fixed path

inline std::string devsandbox_path() {
    return binary_dir() + "/sim/devsandbox/devsandbox";
}

// devsandbox (under the emulator when cross-built) with the given binds and
// hidden paths, then cmd. cmd is run as given: prefix it with target() when it
// is one of our built binaries or the 32-bit VM, leave host tools (sh, the
// JDK's java) as they are.
inline Argv sandbox_argv(const Binds& binds, const std::vector<std::string>& hides,
                         const Argv& cmd) {
    Argv argv = target({devsandbox_path()});
    for (auto& b : binds) {
        argv.push_back("--bind");
        argv.push_back(b.first + ":" + b.second);
    }
    for (auto& h : hides) {
        argv.push_back("--hide");
        argv.push_back(h);
    }
    argv.push_back("--");
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    return argv;
}

// Whether the sandbox must run here. CORVANE_REQUIRE_SANDBOX=1 says so
// (scripts/test-all.sh sets it when run as root, where namespaces are at
// hand), and so does CI=true; CORVANE_REQUIRE_SANDBOX=0 lets the tests skip
// even in CI.
inline bool sandbox_required() {
    const char* require = getenv("CORVANE_REQUIRE_SANDBOX");
    if (require && *require) return strcmp(require, "0") != 0;
    const char* ci = getenv("CI");
    return ci && *ci && strcmp(ci, "false") != 0 && strcmp(ci, "0") != 0;
}

// Whether the sandbox works here; when it does not, why, and whether a test
// may skip for it. Only the machine's lack of mount namespaces (devsandbox's
// status 77) is a reason to skip, and not where the sandbox is required:
// any other failure is a broken sandbox and fails the test.
struct SandboxState {
    bool ready = false;
    bool may_skip = false;
    std::string why;
};

inline SandboxState sandbox_state_of(const Result& r, bool required) {
    SandboxState s;
    if (r.exit_code() == 0) {
        s.ready = true;
        return s;
    }
    if (r.exit_code() == 77) {
        // devsandbox says why itself ("devsandbox: unavailable: ...").
        s.why = r.err.empty() ? std::string("devsandbox: no mount namespace here") : r.err;
        while (!s.why.empty() && s.why.back() == '\n') s.why.pop_back();
        s.may_skip = !required;
        if (required)
            s.why += " (the sandbox is required here: CI or CORVANE_REQUIRE_SANDBOX is set)";
        return s;
    }
    if (r.exited())
        s.why = "devsandbox is broken: status " + std::to_string(r.exit_code());
    else if (r.status < 0)
        s.why = "devsandbox is broken: it did not finish";
    else
        s.why = "devsandbox is broken: wait status " + std::to_string(r.status);
    s.why += ": " + r.err;
    return s;
}

inline const SandboxState& sandbox_state() {
    static const SandboxState state =
        sandbox_state_of(run(sandbox_argv({}, {}, {"true"})), sandbox_required());
    return state;
}

}  // namespace corvane::testing

// In a GoogleTest body or SetUp: goes on when the sandbox works, skips where
// the machine cannot make a mount namespace and the sandbox is not required,
// and fails otherwise.
#define CORVANE_NEED_SANDBOX()                                               \
    do {                                                                     \
        const ::corvane::testing::SandboxState& corvane_sandbox_ =           \
            ::corvane::testing::sandbox_state();                             \
        if (corvane_sandbox_.may_skip) GTEST_SKIP() << corvane_sandbox_.why; \
        if (!corvane_sandbox_.ready) FAIL() << corvane_sandbox_.why;         \
    } while (0)
