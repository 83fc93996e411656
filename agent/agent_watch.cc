// Ends the run when the Bluetooth daemon leaves the bus. Only the bus can
// say so: any client may send a signal named NameOwnerChanged, straight to
// the agent or to everyone the match rule lets through, so a copy that does
// not come from the bus itself is ignored without a word.
#include "agent_watch.h"

#include <stdio.h>
#include <string.h>

#include "agent_handler.h"

extern "C" DBusHandlerResult agent_filter(DBusConnection*, DBusMessage* msg, void*) {
    if (!dbus_message_is_signal(msg, DBUS_INTERFACE_DBUS, "NameOwnerChanged"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // The bus stamps the sender; no client can send as the bus.
    if (!dbus_message_has_sender(msg, DBUS_SERVICE_DBUS))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (!dbus_message_get_args(msg, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner,
                               DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "Invalid arguments for NameOwnerChanged signal");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (strcmp(name, kDaemonName) == 0 && new_owner[0] == '\0') {
        fprintf(stderr, "Agent has been terminated\n");
        __io_terminated = 1;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void watch_daemon(DBusConnection* conn) {
    if (!dbus_connection_add_filter(conn, agent_filter, nullptr, nullptr))
        fprintf(stderr, "Can't add signal filter");
    // Sized for exactly this text, so snprintf cannot cut it short.
    char match[sizeof("interface=" DBUS_INTERFACE_DBUS ",member=NameOwnerChanged,arg0=") +
               sizeof(kDaemonName) - 1];
    (void)snprintf(match, sizeof(match), "interface=%s,member=NameOwnerChanged,arg0=%s",
                   DBUS_INTERFACE_DBUS, kDaemonName);
    dbus_bus_add_match(conn, match, nullptr);
}

bool daemon_still_there(DBusConnection* conn) {
    DBusMessage* msg = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                    DBUS_INTERFACE_DBUS, "GetNameOwner");
    // Without an answer the run goes on and the watch alone reports the
    // daemon's going, as before this check.
    if (!msg) return true;
    const char* name = kDaemonName;
    dbus_message_append_args(msg, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusError err;
    dbus_error_init(&err);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, msg, -1, &err);
    dbus_message_unref(msg);
    if (!reply) {
        // The one refusal that is an answer: nobody owns the name.
        bool gone = dbus_error_has_name(&err, DBUS_ERROR_NAME_HAS_NO_OWNER);
        dbus_error_free(&err);
        return !gone;
    }
    const char* owner = nullptr;
    bool there = true;
    // A new owner of "org.kestrum" is not the daemon that took this agent.
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID))
        there = daemon_name != nullptr && strcmp(owner, daemon_name) == 0;
    dbus_message_unref(reply);
    return there;
}
