/*
 * Checks parseServiceTable on its text format: one NAME INTERFACE BEHAVIOUR line per service, with
 * comment and blank lines skipped. Blank lines still count toward line numbers, so every error
 * names its line by its 1-based position in the text.
 */
#include "service_table.h"

#include <gtest/gtest.h>

using servicemanager::Behaviour;
using servicemanager::parseServiceTable;
using servicemanager::ServiceEntry;

TEST(binder_servicemanager_table, parses_every_behaviour) {
    std::vector<ServiceEntry> s;
    std::string error;
    // Runs of spaces separate fields, and only the five non-comment lines become entries, in table
    // order.
    ASSERT_TRUE(
        parseServiceTable("# comment\n\n"
                          "echo  corvane.IEcho  echo\n"
                          "w corvane.IWords words 1 -2 0x2a 0xffffffff\n"
                          "r corvane.IRefuse refuse\n"
                          "f corvane.IFail fail\n"
                          "g corvane.IGone gone\n",
                          &s, &error))
        << error;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].name, "echo");
    EXPECT_EQ(s[0].interface, "corvane.IEcho");
    EXPECT_EQ(s[1].behaviour, Behaviour::Words);
    // Words may be decimal, signed or hex, and hex fills all 32 bits: 0x2a reads as 42 and
    // 0xffffffff as -1.
    EXPECT_EQ(s[1].words, (std::vector<int32_t>{1, -2, 42, -1}));
    EXPECT_EQ(s[2].behaviour, Behaviour::Refuse);
    EXPECT_EQ(s[3].behaviour, Behaviour::Fail);
    EXPECT_EQ(s[4].behaviour, Behaviour::Gone);
}

// 0x100000000 is the first hex value past 32 bits; a duplicate name is reported at the line of its
// second use.
TEST(binder_servicemanager_table, rejects_malformed_lines_naming_them) {
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"a b\n", "line 1: expected NAME INTERFACE BEHAVIOUR"},
        {"\na b sing\n", "line 2: unknown behaviour 'sing'"},
        {"a b echo 1\n", "line 1: only 'words' takes values"},
        {"a b words 0x100000000\n", "line 1: bad word '0x100000000'"},
        {"a b words 12z\n", "line 1: bad word '12z'"},
        {"a b echo\na c fail\n", "line 2: service 'a' twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh vector and error per case, so one case's partial output cannot satisfy the next.
        std::vector<ServiceEntry> s;
        std::string error;
        EXPECT_FALSE(parseServiceTable(c.text, &s, &error));
        EXPECT_EQ(error, c.error);
    }
}
