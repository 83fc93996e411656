// Reads a system-call trace of one program: strace's output ("name(args) =
// result", as written with -o and raw ioctl arguments) or qemu-user's
// -strace log (the same with a process id in front and no spaces after the
// commas). Both name the program's own calls with the arguments it passed.
#pragma once

#include <stdlib.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::touchscreen::testing {

struct Syscall {
    std::string name;
    std::vector<std::string> args;  // as printed, trimmed
    std::string result;             // the text after " = "
};

inline std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Splits at the commas outside quotes, braces and brackets.
inline std::vector<std::string> split_args(const std::string& text) {
    std::vector<std::string> args;
    std::string cur;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) {
                cur += c;
                c = text[++i];
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{' || c == '[' || c == '(') {
            ++depth;
        } else if (c == '}' || c == ']' || c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            args.push_back(trim(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!trim(cur).empty() || !args.empty()) args.push_back(trim(cur));
    return args;
}

// One finished call per line; unfinished, resumed and signal lines are
// left out.
inline std::vector<Syscall> parse_trace(const std::string& text) {
    std::vector<Syscall> calls;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t pos = line.find_first_not_of("0123456789");
        if (pos != 0 && pos != std::string::npos && line[pos] == ' ') line = line.substr(pos + 1);
        size_t open = line.find('(');
        if (open == std::string::npos) continue;
        std::string name = line.substr(0, open);
        if (name.empty() || name.find_first_of(" <+-") != std::string::npos) continue;
        // strace pads the arguments out to a column before " = ".
        static const std::regex end_of_args(R"(\)\s*= )");
        std::smatch m;
        std::string rest = line.substr(open + 1);
        if (!std::regex_search(rest, m, end_of_args)) continue;
        calls.push_back(
            {name, split_args(rest.substr(0, size_t(m.position(0)))), trim(m.suffix().str())});
    }
    return calls;
}

// A printed integer argument ("3", "0x3", "0x40045564"), or -1 if it is not one.
inline long long number(const std::string& arg) {
    if (arg.empty()) return -1;
    char* end = nullptr;
    long long v = strtoll(arg.c_str(), &end, 0);
    return (end && *end == '\0') ? v : -1;
}

inline long long result_number(const Syscall& call) {
    std::string first = call.result.substr(0, call.result.find(' '));
    return number(first);
}

}  // namespace corvane::touchscreen::testing
