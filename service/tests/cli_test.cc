// The service tool, run as built, against the stand-in service manager
// daemon. The daemon records every transaction it receives, and its "echo"
// service hands the send parcel back, so both what the tool sent and what
// it printed are checked.
#include <corvane/testing/servicemanager_daemon.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

using namespace corvane::testing;

namespace {

// Must match the tool's usage text byte for byte, since several tests compare stdout against it.
const char kUsage[] =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";
// Pins the length that the rejected-argument test slices off the end of the output.
static_assert(sizeof kUsage - 1 == 248, "the usage text is 248 bytes");

const char kNoManager[] = "service: Unable to get default service manager!\n";

// One entry per behaviour plus non-ASCII names and an interface, one with a four-byte character.
// The literal is split after \x9C because 'b' is a hex digit and would otherwise extend the
// escape.
const char kTable[] =
    "echo corvane.test.IEcho echo\n"
    "words corvane.test.IWords words 1 -2 0x6f6c6548\n"
    "mute corvane.test.IMute refuse\n"
    "broken corvane.test.IBroken fail\n"
    "ghost corvane.test.IGhost gone\n"
    "caf\xC3\xA9 corvane.test.I\xC3\x9C"
    "ber echo\n"
    "clef\xF0\x9D\x84\x9E corvane.test.IClef echo\n";

using Bytes = std::vector<uint8_t>;

// The expected parcel layout, built by hand.
Bytes i32(int32_t v) {
    // parse_dump goes through this same function, so dumped words and hand-built bytes share one
    // byte order.
    uint32_t u = uint32_t(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
// A count word, each unit low byte first, a zero terminator unit, then zero padding to four:
// u"hello" is 4 + 10 + 2 = 16 bytes, u"a" is 4 + 2 + 2 = 8.
Bytes s16(const std::u16string& s) {
    Bytes out = i32(int32_t(s.size()));
    for (char16_t c : s) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    out.insert(out.end(), {0, 0});
    while (out.size() % 4) out.push_back(0);
    return out;
}
// An absent string is only the length -1, as writeString16 writes for null.
Bytes null16() {
    return i32(-1);
}
// Compared as they stand against what writeStrongBinder(nullptr) puts in the send parcel.
Bytes null_binder() {
    return {0x85, 0x2a, 0x62, 0x73, 0x7f, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}
// Every call parcel begins with this: a leading word, then the interface name as a string16.
Bytes token(const std::u16string& interface) {
    Bytes out = i32(0x00400000);
    Bytes name = s16(interface);
    out.insert(out.end(), name.begin(), name.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Field order follows write_intent: action, data, type, flags, component, then the words 0 and -1.
Bytes intent_record(Bytes action, Bytes data, Bytes type, int32_t flags, Bytes component) {
    return cat({action, data, type, i32(flags), component, i32(0), i32(-1)});
}
Bytes default_intent() {
    return intent_record(null16(), null16(), null16(), 0, null16());
}

// Reads pairs of hex digits; a trailing odd digit is dropped.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The bytes of the "Result: Parcel(...)" dump in the tool's output.
Bytes parse_dump(const std::string& out) {
    // Only lines starting with two spaces and 0x hold data; the words between ": " and the quoted
    // text column are turned back into bytes with i32.
    Bytes bytes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  0x", 0) != 0) continue;
        size_t from = line.find(": ") + 2, to = line.find(" '");
        std::istringstream words(line.substr(from, to - from));
        for (std::string w; words >> w;) {
            Bytes b = i32(int32_t(std::stoul(w, nullptr, 16)));
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
    }
    return bytes;
}

// Transactions with this code are the tool's interface queries, which sent_calls leaves out.
const uint32_t kInterfaceQuery = 0x5F4E5446;

struct SentCall {
    std::string service;
    uint32_t code;
    uint32_t flags;
    Bytes data;
};

// The calls (not the interface queries) the daemon received, in order.
std::vector<SentCall> sent_calls(const std::string& record) {
    // Fields after the name carry prefixes of 5, 6 and 5 characters that substr drops before
    // reading hex; lines other than transact, such as lookups, are skipped.
    std::vector<SentCall> calls;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string word, name, code, flags, data;
        f >> word >> name >> code >> flags >> data;
        if (word != "transact") continue;
        SentCall c{name, uint32_t(std::stoul(code.substr(5), nullptr, 16)),
                   uint32_t(std::stoul(flags.substr(6), nullptr, 16)), from_hex(data.substr(5))};
        if (c.code != kInterfaceQuery) calls.push_back(c);
    }
    return calls;
}

// rfind(prefix, 0) can only match at position 0, so this counts lines that start with prefix.
size_t count_lines(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

// target() runs the built binary under the emulator when cross-built; env is handed to the process
// options, with 60000 as the run's time limit.
Result run_service(const Argv& args, const std::vector<std::pair<std::string, std::string>>& env) {
    Argv argv{binary_dir() + "/service/service"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options opt;
    opt.env = env;
    return run(target(argv), "", 60000, opt);
}

// Quoting makes an empty argument visible in the trace.
std::string joined(const Argv& args) {
    std::string s;
    for (const auto& a : args) s += "'" + a + "' ";
    return s;
}

class service_tool : public ::testing::Test {
  protected:
    // Each test gets its own daemon serving kTable, so record() holds only that test's traffic.
    Result service(const Argv& args) { return run_service(args, {daemon.env()}); }
    ServiceManagerDaemon daemon{kTable};
};

}  // namespace

// A service manager that takes the connection and never answers: the
// stand-in binder gives up after its reply timeout and says so; the tool
// then goes on as with a failed transaction. (On the tablet the binder
// driver has no such timeout; only the socket stand-in can get stuck.)
TEST(service_silent_manager, the_tool_gives_up_after_the_timeout_with_a_clear_message) {
    // The socket is bound and listened on but never accepted or read, so every request from the
    // tool waits out the 300 ms timeout given below.
    TempDir dir;
    const std::string path = dir.file("silent");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    const std::string given_up =
        "E/binder: the service manager did not answer within 300 ms; giving up\n";
    // list and check still exit 0 with their usual empty or not-found output, while call exits 10
    // because no service resolved; in each case the binder line appears exactly once.
    struct {
        Argv args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"list"}, "Found 0 services:\n", given_up, 0},
        {{"check", "echo"}, "Service echo: not found\n", given_up, 0},
        {{"call", "echo", "1"}, "", given_up + "service: Service echo does not exist\n", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // These cases expect the binder's E/binder log line on stderr, with the log file variable
        // set empty.
        Result r = run_service(c.args, {{kServiceManagerSocketEnv, path},
                                        {"CORVANE_BINDER_TIMEOUT_MS", "300"},
                                        {"CORVANE_LOG_FILE", ""}});
        EXPECT_EQ(r.exit_code(), c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    close(listener);
}

// main checks for the service manager before reading options, so even -h and no arguments exit 20
// with no usage.
TEST(service_no_manager, every_command_ends_with20_and_no_usage) {
    TempDir dir;
    for (Argv args : {Argv{"list"}, Argv{"-h"}, Argv{}, Argv{"call", "echo", "1"}}) {
        SCOPED_TRACE(joined(args));
        Result r = run_service(args, {{kServiceManagerSocketEnv, dir.file("nobody-listens")}});
        EXPECT_EQ(r.exit_code(), 20);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kNoManager);
    }
}

TEST_F(service_tool, options_and_command_words) {
    // Every case prints the usage. Options, including an unknown -x, and an empty command line
    // exit 0; "-" is no option to getopt, so it is taken as the command word.
    struct {
        Argv args;
        std::string err;
        int status;
    } cases[] = {
        {{}, "", 0},
        {{"-h"}, "", 0},
        {{"-?"}, "", 0},
        {{"-x"}, "", 0},
        {{"-h", "list"}, "", 0},
        {{"-h", "call", "echo", "1"}, "", 0},
        {{"LIST"}, "service: Unknown command LIST\n", 10},
        {{"-"}, "service: Unknown command -\n", 10},
        {{"check"}, "service: No service specified for check\n", 10},
        {{"call"}, "service: No service specified for call\n", 10},
        {{"call", "echo"}, "service: No code specified for call\n", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Result r = service(c.args);
        EXPECT_EQ(r.exit_code(), c.status);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, c.err);
    }
    // The commands behind an option or a wrong word never ran.
    EXPECT_EQ(count_lines(daemon.record(), "list"), 0u);
    EXPECT_EQ(count_lines(daemon.record(), "transact"), 0u);
}

TEST_F(service_tool, list_names_each_service_with_its_interface) {
    // getopt stops at "list", so the later -h is an ignored argument, not an option.
    Result r = service({"list", "ignored", "-h"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    // mute resolves but gives no interface name, and ghost does not resolve; non-ASCII names come
    // back as the same UTF-8.
    EXPECT_EQ(r.out,
              "Found 7 services:\n"
              "0\techo: [corvane.test.IEcho]\n"
              "1\twords: [corvane.test.IWords]\n"
              "2\tmute: []\n"
              "3\tbroken: [corvane.test.IBroken]\n"
              "4\tghost: []\n"
              "5\tcaf\xC3\xA9: [corvane.test.I\xC3\x9C"
              "ber]\n"
              "6\tclef\xF0\x9D\x84\x9E: [corvane.test.IClef]\n");
    // A lookup per service, and an interface query for each one that resolved.
    std::string record = daemon.record();
    // Seven lookups but six queries: get_interface_name sends nothing for the service that did not
    // resolve.
    EXPECT_EQ(count_lines(record, "check "), 7u);
    EXPECT_EQ(count_lines(record, "transact "), 6u);
}

TEST(service_list, no_services_is_one_line) {
    // A table holding only a comment registers nothing.
    ServiceManagerDaemon empty("# nothing registered\n");
    Result r = run_service({"list"}, {empty.env()});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "Found 0 services:\n");
}

TEST_F(service_tool, check_tells_found_or_not_found) {
    struct {
        Argv args;
        std::string out;
    } cases[] = {
        {{"check", "echo"}, "Service echo: found\n"},
        {{"check", "caf\xC3\xA9"}, "Service caf\xC3\xA9: found\n"},
        {{"check", "nobody", "extra"}, "Service nobody: not found\n"},
        {{"check", "ghost"}, "Service ghost: not found\n"},
        {{"check", "ECHO"}, "Service ECHO: not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // Lookup is exact and case-sensitive, extra words after the name are ignored, and a miss
        // still exits 0.
        Result r = service(c.args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(service_tool, call_to_a_missing_or_nameless_service_sends_nothing) {
    // An unresolved service and one without an interface name are treated alike: exit 10, no
    // usage, and no call after the query.
    for (const char* name : {"nobody", "ghost", "mute"}) {
        SCOPED_TRACE(name);
        Result r = service({"call", name, "1", "i32", "5"});
        EXPECT_EQ(r.exit_code(), 10);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("service: Service ") + name + " does not exist\n");
    }
    EXPECT_TRUE(sent_calls(daemon.record()).empty());
}

TEST_F(service_tool, call_prints_the_reply_parcel) {
    // The words service replies with its configured values, which the dump shows as 32-bit words
    // with their text column.
    Result r = service({"call", "words", "3"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Result: Parcel(\n"
              "  0x00000000: 00000001 fffffffe 6f6c6548          '........Helo'\n"
              ")\n");
}

TEST_F(service_tool, failed_transaction_still_prints_result_and_succeeds) {
    // transact's status is not checked, so a failing service still exits 0 and its empty reply
    // prints as Parcel(NULL); the call itself was sent with token and argument.
    Result r = service({"call", "broken", "1", "i32", "5"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Result: Parcel(NULL)\n");
    auto calls = sent_calls(daemon.record());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, cat({token(u"corvane.test.IBroken"), i32(5)}));
}

TEST_F(service_tool, code_is_read_like_atoi_and_sent_unsigned_with_flags_zero) {
    // to_int32 clamps 99999999999 to INT32_MAX, the cast turns -1 into 0xffffffff, junk reads as
    // 0, and digits stop at the first other character.
    struct {
        const char* code;
        uint32_t sent;
    } cases[] = {
        {"7", 7}, {"abc", 0}, {"-1", 0xffffffff}, {"+12x", 12}, {"99999999999", 0x7fffffff},
    };
    // One daemon records all runs, so calls come back in case order.
    for (const auto& c : cases) service({"call", "echo", c.code});
    auto calls = sent_calls(daemon.record());
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].code);
        EXPECT_EQ(calls[i].code, cases[i].sent);
        EXPECT_EQ(calls[i].flags, 0u);
    }
}

TEST_F(service_tool, call_arguments_form_the_send_parcel) {
    const std::u16string kEcho = u"corvane.test.IEcho";
    // echo hands the send parcel back, so both the printed dump and the daemon's record must equal
    // the token followed by payload.
    struct {
        const char* name;
        Argv args;  // after CODE
        // A later key with no value resets its field, so {type=t, type} ends with no type;
        // launchFlags=0x10 gives 0 since only decimal digits are read; a bare word like i32 is a
        // valueless key, so intent consumes it.
        Bytes payload;
    } cases[] = {
        {"nothing after CODE", {}, {}},
        {"i32", {"i32", "5"}, i32(5)},
        {"negative i32 is no option", {"i32", "-5"}, i32(-5)},
        {"i32 not a number", {"i32", "x12"}, i32(0)},
        {"i32 past the range", {"i32", "-99999999999"}, i32(INT32_MIN)},
        {"s16", {"s16", "hello"}, s16(u"hello")},
        {"empty s16 is no null", {"s16", ""}, s16(u"")},
        {"non-ascii s16", {"s16", "h\xC3\xA9\xF0\x9D\x84\x9E"}, s16(u"h\u00e9\U0001D11E")},
        {"malformed utf-8 s16", {"s16", "a\xFF"}, s16(u"a\uFFFD")},
        {"option-like s16", {"s16", "-h"}, s16(u"-h")},
        {"null", {"null"}, null_binder()},
        {"mixed in order",
         {"i32", "1", "null", "s16", "x", "i32", "2"},
         cat({i32(1), null_binder(), s16(u"x"), i32(2)})},
        {"intent with defaults", {"intent"}, default_intent()},
        {"intent with every key",
         {"intent", "action=android.intent.action.VIEW", "data=content://x", "type=text/plain",
          "launchFlags=268435456", "component=com.x/.Main", "categories=a,b"},
         intent_record(s16(u"android.intent.action.VIEW"), s16(u"content://x"), s16(u"text/plain"),
                       268435456, s16(u"com.x/.Main"))},
        {"intent keys without values",
         {"intent", "action", "data=", "type=t", "type"},
         default_intent()},
        {"intent value keeps its later '='",
         {"intent", "data=a=b", "==type==t"},
         intent_record(null16(), s16(u"a=b"), s16(u"t"), 0, null16())},
        {"intent data with a query",
         {"intent", "data=content://x?id=5&n==2"},
         intent_record(null16(), s16(u"content://x?id=5&n==2"), null16(), 0, null16())},
        {"launchFlags reads decimal only", {"intent", "launchFlags=0x10"}, default_intent()},
        {"launchFlags without a value resets",
         {"intent", "launchFlags=5", "launchFlags"},
         default_intent()},
        {"negative launchFlags",
         {"intent", "launchFlags=-3"},
         intent_record(null16(), null16(), null16(), -3, null16())},
        {"intent swallows later keywords",
         {"intent", "action=a", "i32", "5", "intent", "null"},
         intent_record(s16(u"a"), null16(), null16(), 0, null16())},
        {"arguments before an intent", {"i32", "9", "intent"}, cat({i32(9), default_intent()})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Argv args{"call", "echo", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The fixture's record keeps earlier calls, so the count before the run identifies the new
        // one.
        size_t before = sent_calls(daemon.record()).size();
        Result r = service(args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "");
        Bytes expected = cat({token(kEcho), c.payload});
        EXPECT_EQ(parse_dump(r.out), expected) << r.out;
        auto calls = sent_calls(daemon.record());
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().data, expected);
    }
}

TEST_F(service_tool, token_carries_a_non_ascii_interface_name) {
    // The token carries the table's UTF-8 interface name converted to UTF-16, here with U+00DC.
    Result r = service({"call", "caf\xC3\xA9", "1"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(parse_dump(r.out), token(u"corvane.test.I\u00DCber"));
}

TEST_F(service_tool, rejected_argument_sends_what_came_before_then_shows_usage) {
    // The rejected argument ends the list, but the call still goes out with what came before. The
    // tool exits 10 and prints the dump, then the usage. An empty string or "==" holds no key, so
    // it ends an intent and is then rejected as an unknown option.
    struct {
        Argv args;  // after CODE
        std::string err;
        Bytes payload;
    } cases[] = {
        {{"i32"}, "service: no integer supplied for 'i32'\n", {}},
        {{"s16", "a", "s16"}, "service: no string supplied for 's16'\n", s16(u"a")},
        {{"i32", "7", "bogus", "i32", "8"}, "service: unknown option bogus\n", i32(7)},
        {{"I32", "1"}, "service: unknown option I32\n", {}},
        {{"intent", "action=a", "", "i32", "3"},
         "service: unknown option \n",
         intent_record(s16(u"a"), null16(), null16(), 0, null16())},
        {{"intent", "==", "x"}, "service: unknown option ==\n", default_intent()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Argv args{"call", "echo", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        size_t before = sent_calls(daemon.record()).size();
        Result r = service(args);
        EXPECT_EQ(r.exit_code(), 10);
        EXPECT_EQ(r.err, c.err);
        Bytes expected = cat({token(u"corvane.test.IEcho"), c.payload});
        // The dump must come first and the usage text last.
        ASSERT_EQ(r.out.rfind("Result: Parcel(", 0), 0u) << r.out;
        // A too-short output fails here instead of letting the substr below throw.
        ASSERT_GE(r.out.size(), sizeof kUsage);
        EXPECT_EQ(r.out.substr(r.out.size() - (sizeof kUsage - 1)), kUsage);
        EXPECT_EQ(parse_dump(r.out), expected);
        auto calls = sent_calls(daemon.record());
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().data, expected);
    }
}
