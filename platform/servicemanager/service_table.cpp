/*
 * Turns the table text into ServiceEntry records, one per line that is neither blank nor a
 * comment, checking the behaviour name, each word value and that no name repeats. The first bad
 * line stops parsing with a message naming its 1-based line number, and services is written only
 * when the whole table parses.
 */
#include "service_table.h"

#include <errno.h>
#include <stdlib.h>

#include <sstream>

namespace servicemanager {
namespace {

// The match is exact and case-sensitive, so "Echo" is unknown.
bool parseBehaviour(const std::string& word, Behaviour* behaviour) {
    static const struct {
        const char* word;
        Behaviour behaviour;
    } kNames[] = {{"echo", Behaviour::Echo},
                  {"words", Behaviour::Words},
                  {"refuse", Behaviour::Refuse},
                  {"fail", Behaviour::Fail},
                  {"gone", Behaviour::Gone}};
    for (const auto& n : kNames) {
        if (word == n.word) {
            *behaviour = n.behaviour;
            return true;
        }
    }
    return false;
}

// Signed or unsigned 32-bit: -1 and 0xffffffff are the same word.
bool parseWord(const std::string& text, int32_t* word) {
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-0 octal. The range INT32_MIN to UINT32_MAX lets
    // 4294967295 and -1 both become -1, while 4294967296 or trailing text like "12abc" are
    // rejected.
    long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT32_MIN || v > UINT32_MAX)
        return false;
    *word = int32_t(uint32_t(v));
    return true;
}

}  // namespace

bool parseServiceTable(const std::string& text, std::vector<ServiceEntry>* services,
                       std::string* error) {
    std::vector<ServiceEntry> parsed;
    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines are counted too, so the number in an error matches the line in the
    // file.
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        // Fields are split on whitespace, so indented lines work; '#' is a comment only as the
        // first character of the first field.
        if (words.empty() || words[0][0] == '#') continue;

        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (words.size() < 3) return fail("expected NAME INTERFACE BEHAVIOUR");
        ServiceEntry entry;
        entry.name = words[0];
        entry.interface = words[1];
        if (!parseBehaviour(words[2], &entry.behaviour))
            return fail("unknown behaviour '" + words[2] + "'");
        // Words with no values is allowed and gives an empty reply.
        if (entry.behaviour != Behaviour::Words && words.size() > 3)
            return fail("only 'words' takes values");
        for (size_t i = 3; i < words.size(); ++i) {
            int32_t w;
            if (!parseWord(words[i], &w)) return fail("bad word '" + words[i] + "'");
            entry.words.push_back(w);
        }
        // Each new name is compared against all earlier ones.
        for (const auto& other : parsed)
            if (other.name == entry.name) return fail("service '" + entry.name + "' twice");
        parsed.push_back(std::move(entry));
    }
    *services = std::move(parsed);
    return true;
}

}  // namespace servicemanager
