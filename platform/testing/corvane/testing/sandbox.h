// Test support: run a command inside sim/devsandbox, where simulated devices
// appear at the fixed device paths.
#pragma once

#include <corvane/testing/process.h>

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
// is one of our built binaries, leave host tools (sh, java) as they are.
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

// Empty when the sandbox works here, otherwise why not (for GTEST_SKIP).
inline std::string sandbox_skip_reason() {
    static const std::string reason = [] {
        Result r = run(sandbox_argv({}, {}, {"true"}));
        if (r.exit_code() == 0) return std::string();
        if (r.exit_code() == 77) return r.err.empty() ? std::string("no mount namespace") : r.err;
        return "devsandbox failed: status " + std::to_string(r.status) + " " + r.err;
    }();
    return reason;
}

}  // namespace corvane::testing
