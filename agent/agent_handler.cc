// Answers the daemon's org.kestrum.Agent calls from the values fixed on the
// command line. Nothing here is interactive: a request is answered (or
// refused) as soon as the optional delay has passed.
#include "agent_handler.h"

#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

char* passkey_value = nullptr;
int passkey_delay = 0;
int do_reject = 0;
volatile sig_atomic_t __io_canceled = 0;
volatile sig_atomic_t __io_terminated = 0;
char* daemon_name = nullptr;
const char kNotTheDaemon[] = DBUS_ERROR_ACCESS_DENIED;

namespace {

const char kAgentInterface[] = "org.kestrum.Agent";
const char kRejected[] = "org.kestrum.Error.Rejected";
const int64_t kNsPerSecond = 1000000000;
const int64_t kDayNs = 86400 * kNsPerSecond;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Queues the reply and pushes it out now: with the optional delay the
// daemon may already be waiting, and the main loop only writes on its next
// turn.
DBusHandlerResult send_reply(DBusConnection* conn, DBusMessage* reply) {
    dbus_connection_send(conn, reply, nullptr);
    dbus_connection_flush(conn);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

DBusHandlerResult reply_failed() {
    fprintf(stderr, "Can't create reply message\n");
    return DBUS_HANDLER_RESULT_NEED_MEMORY;
}

DBusHandlerResult refuse(DBusConnection* conn, DBusMessage* msg) {
    DBusMessage* reply = dbus_message_new_error(msg, kRejected, "");
    if (!reply) return reply_failed();
    return send_reply(conn, reply);
}

// Sleeps for the given seconds unless SIGTERM or SIGINT has been or gets
// caught. The two signals stay blocked except inside ppoll, which unblocks
// them atomically: a signal that lands between the flag test and the wait
// still ends the wait, instead of leaving the program deaf for the whole
// delay.
int64_t monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

void wait_unless_canceled(int seconds) {
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGINT);
    sigprocmask(SIG_BLOCK, &term, &old);
    // 64-bit arithmetic: on the 32-bit target a time_t deadline would
    // overflow for the longest delays.
    const int64_t end = monotonic_ns() + int64_t(seconds) * kNsPerSecond;
    while (!__io_canceled) {
        int64_t left = end - monotonic_ns();
        if (left <= 0) break;
        if (left > kDayNs) left = kDayNs;
        timespec step;
        step.tv_sec = time_t(left / kNsPerSecond);
        step.tv_nsec = long(left % kNsPerSecond);
        ppoll(nullptr, 0, &step, &old);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// A negative delay has no meaning; it is taken as no delay, so that no
// conversion can ever turn it into an endless wait.
void delay_answer() {
    if (passkey_delay <= 0) return;
    printf("Waiting for %d seconds\n", passkey_delay);
    fflush(stdout);
    wait_unless_canceled(passkey_delay);
}

bool read_args(DBusMessage* msg, const char* method, int first_type, ...) {
    va_list ap;
    va_start(ap, first_type);
    dbus_bool_t ok = dbus_message_get_args_valist(msg, nullptr, first_type, ap);
    va_end(ap);
    if (!ok) fprintf(stderr, "Invalid arguments for %s method", method);
    return ok;
}

DBusHandlerResult request_pin_code(DBusConnection* conn, DBusMessage* msg) {
    if (!passkey_value) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* device = nullptr;
    if (!read_args(msg, "RequestPinCode", DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // libdbus aborts the process when asked to send a string that is not
    // UTF-8, so such a PIN can only be refused.
    if (do_reject || !dbus_validate_utf8(passkey_value, nullptr)) {
        if (!do_reject) fprintf(stderr, "Can't send a PIN code that is not UTF-8 text\n");
        return refuse(conn, msg);
    }
    DBusMessage* reply = dbus_message_new_method_return(msg);
    if (!reply) return reply_failed();
    printf("Pincode request for device %s\n", device);
    delay_answer();
    const char* pin = passkey_value;
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &pin, DBUS_TYPE_INVALID);
    return send_reply(conn, reply);
}

DBusHandlerResult request_passkey(DBusConnection* conn, DBusMessage* msg) {
    if (!passkey_value) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* device = nullptr;
    if (!read_args(msg, "RequestPasskey", DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (do_reject) return refuse(conn, msg);
    DBusMessage* reply = dbus_message_new_method_return(msg);
    if (!reply) return reply_failed();
    printf("Passkey request for device %s\n", device);
    delay_answer();
    dbus_uint32_t passkey = passkey_number(passkey_value);
    dbus_message_append_args(reply, DBUS_TYPE_UINT32, &passkey, DBUS_TYPE_INVALID);
    return send_reply(conn, reply);
}

DBusHandlerResult request_confirmation(DBusConnection* conn, DBusMessage* msg) {
    const char* device = nullptr;
    dbus_uint32_t passkey = 0;
    if (!read_args(msg, "RequestConfirmation", DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_UINT32,
                   &passkey, DBUS_TYPE_INVALID))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (do_reject) return refuse(conn, msg);
    DBusMessage* reply = dbus_message_new_method_return(msg);
    if (!reply) return reply_failed();
    printf("Confirmation request of %u for device %s\n", static_cast<unsigned>(passkey), device);
    delay_answer();
    return send_reply(conn, reply);
}

DBusHandlerResult authorize(DBusConnection* conn, DBusMessage* msg) {
    const char* device = nullptr;
    const char* uuid = nullptr;
    if (!read_args(msg, "Authorize", DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_STRING, &uuid,
                   DBUS_TYPE_INVALID))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (do_reject) return refuse(conn, msg);
    DBusMessage* reply = dbus_message_new_method_return(msg);
    if (!reply) return reply_failed();
    printf("Authorizing request for %s\n", device);
    return send_reply(conn, reply);
}

DBusHandlerResult cancel(DBusConnection* conn, DBusMessage* msg) {
    puts("Request canceled");
    DBusMessage* reply = dbus_message_new_method_return(msg);
    if (!reply) return reply_failed();
    return send_reply(conn, reply);
}

DBusHandlerResult release(DBusConnection* conn, DBusMessage* msg) {
    if (!__io_canceled) fprintf(stderr, "Agent has been released\n");
    __io_terminated = 1;
    DBusMessage* reply = dbus_message_new_method_return(msg);
    if (!reply) return reply_failed();
    return send_reply(conn, reply);
}

// A stranger learns nothing and moves nothing: no line, no wait, no flag.
// Even when the refusal cannot be built nothing is printed, so a stranger
// can never write into the agent's output.
DBusHandlerResult refuse_stranger(DBusConnection* conn, DBusMessage* msg) {
    DBusMessage* reply =
        dbus_message_new_error(msg, kNotTheDaemon, "Only the Bluetooth daemon may call the agent");
    if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    return send_reply(conn, reply);
}

// The bus stamps every message with its sender's unique name, which no
// client can forge; a unique name is never reused on a bus.
bool from_daemon(DBusMessage* msg) {
    return daemon_name && dbus_message_has_sender(msg, daemon_name);
}

struct Method {
    const char* name;
    DBusHandlerResult (*serve)(DBusConnection*, DBusMessage*);
};

// In the order the handler tests them.
const Method kMethods[] = {
    {"RequestPinCode", request_pin_code},
    {"RequestPasskey", request_passkey},
    {"RequestConfirmation", request_confirmation},
    {"Authorize", authorize},
    {"Cancel", cancel},
    {"Release", release},
};

}  // namespace

uint32_t passkey_number(const char* text) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint32_t digit = static_cast<uint32_t>(*p - '0');
        if (value > (UINT32_MAX - digit) / 10) return UINT32_MAX;
        value = value * 10 + digit;
    }
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// The caller is checked before anything else, the arguments included: a
// stranger's malformed call must not print a diagnostic either.
extern "C" DBusHandlerResult agent_message(DBusConnection* conn, DBusMessage* msg, void*) {
    for (const Method& m : kMethods) {
        if (!dbus_message_is_method_call(msg, kAgentInterface, m.name)) continue;
        if (!from_daemon(msg)) return refuse_stranger(conn, msg);
        return m.serve(conn, msg);
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

const DBusObjectPathVTable agent_table = {
    nullptr, agent_message, nullptr, nullptr, nullptr, nullptr,
};
