// kestrum-sim: a stand-in for the Bluetooth daemon on a private D-Bus bus.
//
// It owns "org.kestrum", serves org.kestrum.Manager on "/" and
// org.kestrum.Adapter on its one adapter "/org/kestrum/hci0", and prints a
// line for every call it receives ("recv <member> <path> <args>"). Commands
// on standard input make it misbehave on purpose or call an agent; each
// answer is one line on standard output. See usage() for the commands.
//
// With --stranger it is instead any other client of the bus: it owns no
// name, and calls the agent or sends it signals as a hostile process would.
#include <dbus/dbus.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "dbus_args.h"

namespace {

// The well-known name this process requests at start unless run with --stranger; release and own
// give it up or ask for it again.
const char kName[] = "org.kestrum";
const char kManager[] = "org.kestrum.Manager";
const char kAdapter[] = "org.kestrum.Adapter";
// Interface of calls made by the call command unless its first word after call is --iface=.
const char kAgentInterface[] = "org.kestrum.Agent";
// The only adapter: DefaultAdapter and FindAdapter return this path, on_method_call serves the
// adapter only here, and the paired device path lies below it.
const char kAdapterPath[] = "/org/kestrum/hci0";

void usage() {
    fputs(
        "usage: kestrum-sim [--stranger]   (connects to DBUS_SYSTEM_BUS_ADDRESS)\n"
        "  --stranger: own no name, only call and signal as another client\n"
        "commands on standard input, one a line:\n"
        "  answer <Method> ok|silent|empty|badreply|leave|error <ErrorName> [text]\n"
        "                                   (leave: answer, then leave the bus at once)\n"
        "  call [--iface=<interface>] <dest>|@agent <path>|@path <Method> [t:value]...\n"
        "  noc <dest>|@agent|* [t:value]... NameOwnerChanged signal (*: to everyone)\n"
        "  who                              tell the agent's name and path\n"
        "  aim <name> <path>                take them as @agent and @path\n"
        "  release                          give up the name org.kestrum\n"
        "  own                              ask for the name org.kestrum\n"
        "  quit                             leave the bus and end\n",
        stderr);
}

// How the simulator answers one of its own methods.
struct Answer {
    // Normal and Leave both go on to the usual service. Silent keeps the call without a reply,
    // Empty replies with no arguments, BadReply with one string argument, and Error with
    // error_name and error_text.
    enum Kind { Normal, Silent, Empty, BadReply, Leave, Error } kind = Normal;
    std::string error_name, error_text;
};

// Error texts may carry line breaks; a report stays on one line.
std::string one_line(const char* text) {
    // For example "No\nway\n" becomes "No way"; a null text gives an empty string.
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    for (char& c : line)
        if (c == '\n') c = ' ';
    return line;
}

// One is made per sent call and owned by the pending call, which deletes it through free_call;
// on_reply reads the number and method from it.
struct PendingCall {
    int id;
    std::string method;
};

class Simulator {
  public:
    explicit Simulator(DBusConnection* conn) : conn_(conn) {}
    // Calls kept by a Silent answer hold an extra reference taken in on_method_call and are
    // released only here.
    ~Simulator() {
        for (DBusMessage* m : unanswered_) dbus_message_unref(m);
    }

    bool quit_requested() const { return quit_; }

    // The fallback registered at "/" routes calls for every path here, so each call is logged
    // before it is checked against the two served objects.
    DBusHandlerResult on_method_call(DBusMessage* msg) {
        const char* member = dbus_message_get_member(msg);
        const char* path = dbus_message_get_path(msg);
        std::string args = kestrum::describe_args(msg);
        printf("recv %s %s%s%s\n", member ? member : "?", path ? path : "?",
               args.empty() ? "" : " ", args.c_str());

        const char* iface = dbus_message_get_interface(msg);
        // Path and interface must both match, so a call that names no interface is logged but
        // never served.
        bool manager = path && strcmp(path, "/") == 0 && iface && strcmp(iface, kManager) == 0;
        bool adapter =
            path && strcmp(path, kAdapterPath) == 0 && iface && strcmp(iface, kAdapter) == 0;
        if (!(manager || adapter) || !member) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

        // The agent is recorded before the configured answer applies, so a RegisterAgent that is
        // then left silent or failed still sets @agent and @path.
        if (adapter &&
            (strcmp(member, "RegisterAgent") == 0 || strcmp(member, "CreatePairedDevice") == 0))
            remember_agent(msg);

        // operator[] gives a default Normal answer to a member never configured; answers are keyed
        // by member name alone, whichever object is called.
        Answer answer = answers_[member];
        switch (answer.kind) {
            case Answer::Silent:
                // The extra reference keeps the call alive after this handler returns; no reply is
                // sent for it.
                dbus_message_ref(msg);
                unanswered_.push_back(msg);
                return DBUS_HANDLER_RESULT_HANDLED;
            case Answer::Error:
                // A null message from a failed allocation makes send report NEED_MEMORY.
                return send(dbus_message_new_error(msg, answer.error_name.c_str(),
                                                   answer.error_text.c_str()));
            case Answer::Empty:
                return send(dbus_message_new_method_return(msg));
            case Answer::BadReply: {
                DBusMessage* reply = dbus_message_new_method_return(msg);
                const char* text = "not-an-object-path";
                if (reply)
                    dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
                return send(reply);
            }
            case Answer::Leave:
                // Answered as usual; the main loop then flushes the answer
                // and closes the connection before reading anything more.
                quit_ = true;
                break;
            case Answer::Normal:
                break;
        }
        if (manager) return serve_manager(msg, member);
        return serve_adapter(msg, member);
    }

    // Word counts are checked before dispatch, and a line that fails them, such as "who extra", is
    // echoed as "bad-command who extra"; quit prints nothing.
    void command(const std::string& line) {
        std::vector<std::string> w = kestrum::split_words(line);
        if (w.empty()) return;
        if (w[0] == "answer" && w.size() >= 3)
            set_answer(w);
        else if (w[0] == "call" && w.size() >= 4)
            call(w);
        else if (w[0] == "noc" && w.size() >= 2)
            name_owner_changed(w);
        else if (w[0] == "who" && w.size() == 1)
            printf("agent %s %s\n", agent_name_.c_str(), agent_path_.c_str());
        else if (w[0] == "aim" && w.size() == 3)
            aim(w[1], w[2]);
        else if (w[0] == "release" && w.size() == 1)
            release();
        else if (w[0] == "own" && w.size() == 1)
            own();
        else if (w[0] == "quit" && w.size() == 1)
            quit_ = true;
        else
            printf("bad-command %s\n", line.c_str());
    }

  private:
    // Takes over the caller's reference to reply, queuing the message and releasing it here; only
    // a null message, from a failed allocation, gives NEED_MEMORY.
    DBusHandlerResult send(DBusMessage* reply) {
        if (!reply) return DBUS_HANDLER_RESULT_NEED_MEMORY;
        dbus_connection_send(conn_, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    DBusHandlerResult reply_path(DBusMessage* msg, const char* path) {
        DBusMessage* reply = dbus_message_new_method_return(msg);
        if (reply) dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
        return send(reply);
    }

    // FindAdapter accepts only "hci0" or the adapter's address; another string, or a first
    // argument that is not a string, gets the NoSuchAdapter error.
    DBusHandlerResult serve_manager(DBusMessage* msg, const char* member) {
        if (strcmp(member, "DefaultAdapter") == 0) return reply_path(msg, kAdapterPath);
        if (strcmp(member, "FindAdapter") == 0) {
            const char* id = nullptr;
            if (dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &id, DBUS_TYPE_INVALID) &&
                (strcmp(id, "hci0") == 0 || strcmp(id, "00:11:22:33:44:55") == 0))
                return reply_path(msg, kAdapterPath);
            return send(
                dbus_message_new_error(msg, "org.kestrum.Error.NoSuchAdapter", "No such adapter"));
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    DBusHandlerResult serve_adapter(DBusMessage* msg, const char* member) {
        if (strcmp(member, "RegisterAgent") == 0 || strcmp(member, "UnregisterAgent") == 0)
            return send(dbus_message_new_method_return(msg));
        if (strcmp(member, "CreatePairedDevice") == 0)
            return reply_path(msg, "/org/kestrum/hci0/dev_00_11_22_33_44_55");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    // The caller of RegisterAgent or CreatePairedDevice is the agent that
    // "@agent" and "@path" name in later commands.
    void remember_agent(DBusMessage* msg) {
        // The sender's unique name replaces the previous agent name; a message without a sender
        // keeps the old one.
        const char* sender = dbus_message_get_sender(msg);
        if (sender) agent_name_ = sender;
        DBusMessageIter it;
        if (!dbus_message_iter_init(msg, &it)) return;
        // The first object-path argument in order becomes @path; if there is none the previous
        // path stays.
        do {
            if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_OBJECT_PATH) {
                const char* path = nullptr;
                dbus_message_iter_get_basic(&it, &path);
                agent_path_ = path;
                return;
            }
        } while (dbus_message_iter_next(&it));
    }

    std::string expand(const std::string& word) const {
        if (word == "@agent") return agent_name_;
        if (word == "@path") return agent_path_;
        return word;
    }

    // On success the answer replaces any earlier one for w[1], and a malformed line changes
    // nothing. The error text is the remaining words joined by single spaces, so "bad  thing" is
    // stored as "bad thing".
    void set_answer(const std::vector<std::string>& w) {
        Answer a;
        const std::string& how = w[2];
        if (how == "ok")
            a.kind = Answer::Normal;
        else if (how == "silent")
            a.kind = Answer::Silent;
        else if (how == "empty")
            a.kind = Answer::Empty;
        else if (how == "badreply")
            a.kind = Answer::BadReply;
        else if (how == "leave")
            a.kind = Answer::Leave;
        else if (how == "error" && w.size() >= 4 &&
                 dbus_validate_error_name(w[3].c_str(), nullptr)) {
            a.kind = Answer::Error;
            a.error_name = w[3];
            for (size_t i = 4; i < w.size(); ++i) a.error_text += (i > 4 ? " " : "") + w[i];
        } else {
            printf("bad-command answer %s\n", how.c_str());
            return;
        }
        answers_[w[1]] = a;
        printf("ok answer %s %s\n", w[1].c_str(), how.c_str());
    }

    // Runs from dbus_connection_dispatch when the reply arrives, printing "error <id> <method>
    // <name> <text>" or "reply <id> <method> <args>"; nothing is printed if no reply can be taken.
    static void on_reply(DBusPendingCall* pending, void* data) {
        const PendingCall* call = static_cast<const PendingCall*>(data);
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        if (!reply) return;
        if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
            const char* text = nullptr;
            dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
            printf("error %d %s %s %s\n", call->id, call->method.c_str(),
                   dbus_message_get_error_name(reply), one_line(text).c_str());
        } else {
            std::string args = kestrum::describe_args(reply);
            printf("reply %d %s%s%s\n", call->id, call->method.c_str(), args.empty() ? "" : " ",
                   args.c_str());
        }
        dbus_message_unref(reply);
    }

    static void free_call(void* data) { delete static_cast<PendingCall*>(data); }

    // Takes w by value because a leading --iface= word is removed from it.
    void call(std::vector<std::string> w) {
        std::string iface = kAgentInterface;
        const std::string prefix = "--iface=";
        if (w[1].compare(0, prefix.size(), prefix) == 0) {
            iface = w[1].substr(prefix.size());
            w.erase(w.begin() + 1);
        }
        // command checked for four words before that removal, so "call --iface=x dest /p" is left
        // with three and is refused here.
        if (w.size() < 4) {
            puts("bad-command call");
            return;
        }
        std::string dest = expand(w[1]), path = expand(w[2]);
        const std::string& method = w[3];
        // Names are checked before the message is built, so a malformed command gets a bad-command
        // line instead of reaching libdbus.
        if (!dbus_validate_bus_name(dest.c_str(), nullptr) ||
            !dbus_validate_path(path.c_str(), nullptr) ||
            !dbus_validate_interface(iface.c_str(), nullptr) ||
            !dbus_validate_member(method.c_str(), nullptr)) {
            printf("bad-command call: invalid name, path or member\n");
            return;
        }
        DBusMessage* msg =
            dbus_message_new_method_call(dest.c_str(), path.c_str(), iface.c_str(), method.c_str());
        std::string why;
        if (!msg || !kestrum::append_words(msg, {w.begin() + 4, w.end()}, why)) {
            printf("bad-command call: %s\n", why.c_str());
            if (msg) dbus_message_unref(msg);
            return;
        }
        DBusPendingCall* pending = nullptr;
        // The number is taken before sending, so a failed send still uses one up.
        int id = next_call_++;
        // With no timeout the pending call completes only when some reply or error message for it
        // arrives.
        if (!dbus_connection_send_with_reply(conn_, msg, &pending, DBUS_TIMEOUT_INFINITE) ||
            !pending) {
            printf("error %d %s cannot-send\n", id, method.c_str());
            dbus_message_unref(msg);
            return;
        }
        dbus_message_unref(msg);
        // "sent" always comes before the matching reply line, because replies are handled only
        // during dispatch in serve, after this command returns.
        printf("sent %d %s\n", id, method.c_str());
        dbus_pending_call_set_notify(pending, on_reply, new PendingCall{id, method}, free_call);
        dbus_pending_call_unref(pending);
    }

    // A stranger learns whom to call from the daemon's "who".
    void aim(const std::string& name, const std::string& path) {
        // Checked like call's destination and path, so later @agent and @path expansions stay
        // valid names.
        if (!dbus_validate_bus_name(name.c_str(), nullptr) ||
            !dbus_validate_path(path.c_str(), nullptr)) {
            puts("bad-command aim");
            return;
        }
        agent_name_ = name;
        agent_path_ = path;
        puts("ok aim");
    }

    // A NameOwnerChanged as any client can send it. Sent straight to one
    // connection it arrives whatever match rules that connection has, so any
    // name and any arguments can be put before the agent's filter; sent to
    // everyone ("*") it reaches whoever watches the name it carries. Either
    // way the bus stamps it with this client's name, not its own.
    void name_owner_changed(const std::vector<std::string>& w) {
        // NameOwnerChanged normally carries three strings, the name and its old and new owners,
        // but any words given after the destination are appended as they are.
        std::string dest = expand(w[1]);
        bool to_everyone = dest == "*";
        DBusMessage* sig =
            dbus_message_new_signal(DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameOwnerChanged");
        std::string why;
        // With "*" no destination is set and the signal goes to the bus unaddressed; otherwise the
        // destination must be a valid bus name.
        if (!sig ||
            (!to_everyone && (!dbus_validate_bus_name(dest.c_str(), nullptr) ||
                              !dbus_message_set_destination(sig, dest.c_str()))) ||
            !kestrum::append_words(sig, {w.begin() + 2, w.end()}, why)) {
            printf("bad-command noc %s\n", why.c_str());
            if (sig) dbus_message_unref(sig);
            return;
        }
        dbus_connection_send(conn_, sig, nullptr);
        dbus_message_unref(sig);
        puts("ok noc");
    }

    // Only a failed request counts as an error; a reply that the name was not owned still prints
    // released.
    void release() {
        DBusError err;
        dbus_error_init(&err);
        int r = dbus_bus_release_name(conn_, kName, &err);
        if (r < 0) {
            printf("error release %s\n", err.message);
            dbus_error_free(&err);
            return;
        }
        puts("released");
    }

    // As a stranger: whether the bus lets this client own the daemon's name.
    void own() {
        DBusError err;
        dbus_error_init(&err);
        int r = dbus_bus_request_name(conn_, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
        if (dbus_error_is_set(&err)) {
            printf("error own %s %s\n", err.name, one_line(err.message).c_str());
            dbus_error_free(&err);
        } else if (r == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            puts("owned");
        } else {
            printf("error own taken %d\n", r);
        }
    }

    DBusConnection* conn_;
    std::map<std::string, Answer> answers_;
    std::vector<DBusMessage*> unanswered_;
    // The starting values are a valid bus name and path, so "call @agent @path" passes validation
    // before any agent has registered.
    std::string agent_name_ = "none.yet", agent_path_ = "/none/yet";
    int next_call_ = 1;
    bool quit_ = false;
};

// Only method calls reach the simulator; signals and other messages are left unhandled here.
extern "C" DBusHandlerResult dispatch_call(DBusConnection*, DBusMessage* msg, void* data) {
    if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_METHOD_CALL)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    return static_cast<Simulator*>(data)->on_method_call(msg);
}

const DBusObjectPathVTable kVTable = {nullptr, dispatch_call, nullptr, nullptr, nullptr, nullptr};

// Feeds complete lines from standard input to the simulator; false at end of
// input.
bool read_commands(Simulator& sim, std::string& partial) {
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    // A read error other than EINTR or EAGAIN counts as end of input.
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    partial.append(buf, size_t(n));
    // Text after the last newline waits in partial for the next read, and is never run if input
    // ends first.
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
        std::string line = partial.substr(0, nl);
        partial.erase(0, nl + 1);
        sim.command(line);
    }
    return true;
}

int serve(DBusConnection* conn) {
    Simulator sim(conn);
    // A fallback on "/" covers every object path, so calls to any path reach dispatch_call.
    if (!dbus_connection_register_fallback(conn, "/", &kVTable, &sim)) {
        fputs("kestrum-sim: cannot register objects\n", stderr);
        return 2;
    }
    // Printed only after objects are registered and, outside --stranger, after the name is owned.
    printf("ready %s\n", dbus_bus_get_unique_name(conn));

    int bus_fd = -1;
    dbus_connection_get_unix_fd(conn, &bus_fd);
    bool input_open = true;
    std::string partial;
    for (;;) {
        // Dispatch drains all queued messages, running on_method_call and on_reply. The flush then
        // sends every queued reply and call before the exit checks, so a Leave answer goes out
        // before the connection is closed.
        while (dbus_connection_dispatch(conn) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        dbus_connection_flush(conn);
        // Both quit and end of input end the loop with status 0.
        if (sim.quit_requested() || !input_open) return 0;
        // Exit on disconnect is turned off in main, so losing the bus is reported here with status
        // 3.
        if (!dbus_connection_get_is_connected(conn)) {
            puts("disconnected");
            return 3;
        }
        // The 250 ms timeout bounds each wait so the checks above run again even when nothing
        // arrives.
        pollfd fds[2] = {{bus_fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, 250) < 0 && errno != EINTR) return 2;
        // A zero timeout only moves data already available, without blocking.
        if (fds[0].revents) dbus_connection_read_write(conn, 0);
        if (fds[1].revents) input_open = read_commands(sim, partial);
    }
}

// Any reply but primary owner, such as the name being owned already, fails, reported as "name
// taken" unless the bus set an error.
bool own_name(DBusConnection* conn) {
    DBusError err;
    dbus_error_init(&err);
    int r = dbus_bus_request_name(conn, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
    if (r == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return true;
    fprintf(stderr, "kestrum-sim: cannot own %s: %s\n", kName,
            dbus_error_is_set(&err) ? err.message : "name taken");
    dbus_error_free(&err);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering sends each answer line out at once even when standard output is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool stranger = argc == 2 && strcmp(argv[1], "--stranger") == 0;
    if (argc > 2 || (argc == 2 && !stranger)) {
        usage();
        return 2;
    }
    DBusError err;
    dbus_error_init(&err);
    // A private connection is needed so it may be closed below; a shared one must not be.
    DBusConnection* conn = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (!conn) {
        fprintf(stderr, "kestrum-sim: cannot connect to the bus: %s\n", err.message);
        dbus_error_free(&err);
        return 2;
    }
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    // Stays 2 when the name cannot be owned.
    int status = 2;
    if (stranger || own_name(conn)) status = serve(conn);
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
    return status;
}
