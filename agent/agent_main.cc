// The agent program: finds the adapter through the Bluetooth daemon, exports
// the agent object, then either registers it with the adapter or asks the
// daemon to pair one device with it, and serves the daemon's calls until a
// signal, the daemon's release or the daemon's exit.
#include <dbus/dbus.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "agent_handler.h"
#include "agent_watch.h"

namespace {

const char kManagerInterface[] = "org.kestrum.Manager";
const char kAdapterInterface[] = "org.kestrum.Adapter";

const struct option main_options[] = {
    {"adapter", required_argument, nullptr, 'a'},
    {"path", required_argument, nullptr, 'p'},
    {"capabilites", required_argument, nullptr, 'c'},
    {"delay", required_argument, nullptr, 'd'},
    {"reject", no_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

struct ConnectionUnref {
    void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionUnref>;

// passkey_value and daemon_name are process-wide, but their lifetime is the
// run's.
struct ProcessValuesOwner {
    ~ProcessValuesOwner() {
        free(passkey_value);
        passkey_value = nullptr;
        free(daemon_name);
        daemon_name = nullptr;
    }
};

struct Settings {
    OwnedText agent_path;
    const char* capability = "DisplayYesNo";
    const char* adapter = nullptr;
    OwnedText device;
};

extern "C" void sig_term(int) {
    __io_canceled = 1;
}

void usage() {
    printf("Bluetooth agent ver %s\n\n", "4.69");
    puts("Usage:\n\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]\n");
}

// atoi without its undefined behaviour on out-of-range text: the value is
// clamped to int, and text that is not a number still gives 0.
int delay_seconds(const char* text) {
    long value = strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

// Prints the error text of a failed call, if the call left one.
void report_error(DBusError* err) {
    if (dbus_error_is_set(err)) {
        fprintf(stderr, "%s\n", err->message);
        dbus_error_free(err);
    }
}

// Returns -1 to go on, otherwise the exit status.
int parse_options(int argc, char** argv, Settings& s) {
    for (;;) {
        int opt = getopt_long(argc, argv, "+a:p:c:d:rh", main_options, nullptr);
        if (opt == -1) break;
        switch (opt) {
            case 'a':
                s.adapter = optarg;
                break;
            case 'p':
                // libdbus aborts the process on a malformed object path, so
                // the whole path is checked here, not just its first '/'.
                if (optarg[0] != '/' || !dbus_validate_path(optarg, nullptr)) {
                    fprintf(stderr, "Invalid path\n");
                    return 1;
                }
                s.agent_path.reset(strdup(optarg));
                if (!s.agent_path) return 1;
                break;
            case 'c':
                s.capability = optarg;
                break;
            case 'd':
                passkey_delay = delay_seconds(optarg);
                break;
            case 'r':
                do_reject = 1;
                break;
            case 'h':
                usage();
                return 0;
            default:
                return 1;
        }
    }
    if (optind >= argc) {
        usage();
        return 1;
    }
    passkey_value = strdup(argv[optind]);
    if (!passkey_value) return 1;
    // The arguments are readable by every local user (/proc/<pid>/cmdline,
    // ps), and in registration mode this one passkey answers every pairing:
    // the copy is kept and the argument wiped before anything else happens.
    memset(argv[optind], 0, strlen(argv[optind]));
    if (optind + 1 < argc) {
        s.device.reset(strdup(argv[optind + 1]));
        if (!s.device) return 1;
    }
    return -1;
}

// Texts that travel as D-Bus strings must be UTF-8: libdbus aborts the
// process when asked to append anything else.
bool texts_are_utf8(const Settings& s) {
    struct Text {
        const char* what;
        const char* value;
    } texts[] = {{"adapter", s.adapter}, {"capability", s.capability}, {"device", s.device.get()}};
    for (const Text& t : texts) {
        if (t.value && !dbus_validate_utf8(t.value, nullptr)) {
            fprintf(stderr, "Invalid %s: not UTF-8 text\n", t.what);
            return false;
        }
    }
    return true;
}

// Asks the daemon for the adapter's object path; null after a failure,
// which has then been reported. The reply's sender, stamped by the bus, is
// the daemon's unique name: the one caller the agent will answer. It comes
// from this very exchange, so no other process can slip in between asking
// who owns "org.kestrum" and trusting the answer.
OwnedText find_adapter(DBusConnection* conn, const char* adapter, OwnedText& daemon) {
    DBusMessage* msg = dbus_message_new_method_call(kDaemonName, "/", kManagerInterface,
                                                    adapter ? "FindAdapter" : "DefaultAdapter");
    if (!msg) {
        fprintf(stderr, "Can't allocate new method call\n");
        return nullptr;
    }
    if (adapter) dbus_message_append_args(msg, DBUS_TYPE_STRING, &adapter, DBUS_TYPE_INVALID);

    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, msg, -1, &err);
    dbus_message_unref(msg);
    if (!reply) {
        if (adapter)
            fprintf(stderr, "Can't find adapter %s\n", adapter);
        else
            fprintf(stderr, "Can't get default adapter\n");
        report_error(&err);
        return nullptr;
    }

    const char* path = nullptr;
    if (!dbus_message_get_args(reply, &err, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Can't get reply arguments\n");
        report_error(&err);
        dbus_message_unref(reply);
        return nullptr;
    }
    OwnedText adapter_path(strdup(path));
    const char* sender = dbus_message_get_sender(reply);
    if (sender) {
        daemon.reset(strdup(sender));
    } else {
        // Only a connection without a bus delivers unstamped replies.
        fprintf(stderr, "Can't get the daemon's bus name\n");
        adapter_path.reset();
    }
    dbus_message_unref(reply);
    dbus_connection_flush(conn);
    return adapter_path;
}

// Pairing mode: the request is only queued; the daemon reports the pairing's
// progress through the agent calls, never through this call's reply.
bool request_pairing(DBusConnection* conn, const char* adapter_path, const char* device,
                     const char* agent_path, const char* capability) {
    DBusMessage* msg = dbus_message_new_method_call(kDaemonName, adapter_path, kAdapterInterface,
                                                    "CreatePairedDevice");
    if (!msg) {
        fprintf(stderr, "Can't allocate new method call\n");
        return false;
    }
    dbus_message_append_args(msg, DBUS_TYPE_STRING, &device, DBUS_TYPE_OBJECT_PATH, &agent_path,
                             DBUS_TYPE_STRING, &capability, DBUS_TYPE_INVALID);
    dbus_bool_t queued = dbus_connection_send(conn, msg, nullptr);
    dbus_message_unref(msg);
    if (!queued) {
        fprintf(stderr, "Not enough memory for message send\n");
        return false;
    }
    return true;
}

bool register_agent(DBusConnection* conn, const char* adapter_path, const char* agent_path,
                    const char* capability) {
    DBusMessage* msg =
        dbus_message_new_method_call(kDaemonName, adapter_path, kAdapterInterface, "RegisterAgent");
    if (!msg) {
        fprintf(stderr, "Can't allocate new method call\n");
        return false;
    }
    dbus_message_append_args(msg, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_STRING, &capability,
                             DBUS_TYPE_INVALID);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, msg, -1, &err);
    dbus_message_unref(msg);
    if (!reply) {
        fprintf(stderr, "Can't register agent\n");
        report_error(&err);
        return false;
    }
    dbus_message_unref(reply);
    return true;
}

void unregister_agent(DBusConnection* conn, const char* adapter_path, const char* agent_path) {
    DBusMessage* msg = dbus_message_new_method_call(kDaemonName, adapter_path, kAdapterInterface,
                                                    "UnregisterAgent");
    if (!msg) {
        fprintf(stderr, "Can't allocate new method call\n");
        return;
    }
    dbus_message_append_args(msg, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_INVALID);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, msg, -1, &err);
    dbus_message_unref(msg);
    if (!reply) {
        fprintf(stderr, "Can't unregister agent\n");
        report_error(&err);
        return;
    }
    dbus_message_unref(reply);
    dbus_connection_flush(conn);
    dbus_connection_unregister_object_path(conn, agent_path);
}

void catch_termination() {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_flags = SA_NOCLDSTOP;
    sa.sa_handler = sig_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

int run(int argc, char** argv) {
    char default_path[128];
    // A pid has at most ten digits: the path always fits.
    (void)snprintf(default_path, sizeof(default_path), "/org/kestrum/agent_%d", getpid());

    Settings s;
    ProcessValuesOwner values_owner;
    int status = parse_options(argc, argv, s);
    if (status >= 0) return status;
    if (!s.agent_path) {
        s.agent_path.reset(strdup(default_path));
        if (!s.agent_path) return 1;
    }
    if (!texts_are_utf8(s)) return 1;

    Connection conn(dbus_bus_get(DBUS_BUS_SYSTEM, nullptr));
    if (!conn) {
        fprintf(stderr, "Can't get on system bus");
        return 1;
    }

    OwnedText daemon;
    OwnedText adapter_path = find_adapter(conn.get(), s.adapter, daemon);
    if (!adapter_path || !daemon) return 1;
    daemon_name = daemon.release();

    const char* agent_path = s.agent_path.get();
    if (!dbus_connection_register_object_path(conn.get(), agent_path, &agent_table, nullptr)) {
        fprintf(stderr, "Can't register object path for agent\n");
        return 1;
    }

    const bool pairing = s.device != nullptr;
    if (pairing) {
        if (!request_pairing(conn.get(), adapter_path.get(), s.device.get(), agent_path,
                             s.capability))
            return 1;
    } else if (!register_agent(conn.get(), adapter_path.get(), agent_path, s.capability)) {
        return 1;
    }
    dbus_connection_flush(conn.get());

    watch_daemon(conn.get());
    // A daemon that answered and left at once may have gone before the
    // watch was in place, and its news with it. The bus handles this call
    // after the match, so from here on the daemon's leaving is either seen
    // now or reported by the watch.
    if (!daemon_still_there(conn.get())) {
        fprintf(stderr, "Agent has been terminated\n");
        __io_terminated = 1;
    }
    catch_termination();

    while (!__io_canceled && !__io_terminated) {
        if (!dbus_connection_read_write_dispatch(conn.get(), 500)) break;
    }

    if (!__io_terminated && !pairing) unregister_agent(conn.get(), adapter_path.get(), agent_path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Progress lines are what a user or a script at a pipe waits for: hand
    // each over as soon as it is complete, not when a buffer fills.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(argc, argv);
}
