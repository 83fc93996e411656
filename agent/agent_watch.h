// The watch on the daemon's bus name: the agent ends when the bus reports
// that "org.kestrum" has lost its owner.
#pragma once

#include <dbus/dbus.h>

// The Bluetooth daemon's well-known bus name.
inline constexpr char kDaemonName[] = "org.kestrum";

extern "C" {
// Connection filter for the bus's NameOwnerChanged signal. Never takes a
// message away from other handlers.
DBusHandlerResult agent_filter(DBusConnection* conn, DBusMessage* msg, void* data);
}

// Adds agent_filter and the match rule that brings the bus's news about the
// daemon's name. A filter that cannot be added is reported, and the run goes
// on without the watch.
void watch_daemon(DBusConnection* conn);

// Whether "org.kestrum" is still owned by the daemon (daemon_name). Asked
// after watch_daemon, so that a daemon that left, or gave up its name, before
// the watch was in place is not missed. True when the bus gives no answer.
bool daemon_still_there(DBusConnection* conn);
