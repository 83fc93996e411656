// The agent object that the Bluetooth daemon calls, and the process-wide
// values that decide its answers. main() sets the values from the command
// line; the handler only reads them (and raises the termination flag on
// Release).
#pragma once

#include <dbus/dbus.h>
#include <signal.h>
#include <stdint.h>

// The passkey text from the command line (owned, NUL-terminated), or none.
extern char* passkey_value;
// Seconds to wait before answering PIN, passkey and confirmation requests;
// zero or negative means answer at once.
extern int passkey_delay;
// Non-zero: refuse every request method.
extern int do_reject;
// Written from the signal handler, hence sig_atomic_t and volatile.
extern volatile sig_atomic_t __io_canceled;  // NOLINT(bugprone-reserved-identifier): fixed name
// Set once the daemon released the agent or left the bus.
extern volatile sig_atomic_t __io_terminated;  // NOLINT(bugprone-reserved-identifier): fixed name
// The unique bus name (":1.5") of the daemon the agent serves (owned), taken
// from the daemon's own reply at start-up; none until then. Any other
// connection on the bus could call the agent and read the passkey, so the
// six methods answer this name only and refuse everyone else.
extern char* daemon_name;
// The error a caller other than the daemon gets.
extern const char kNotTheDaemon[];

extern "C" {
DBusHandlerResult agent_message(DBusConnection* conn, DBusMessage* msg, void* data);
}

extern const DBusObjectPathVTable agent_table;

// The passkey text as strtoul reads it in base 10 on the 32-bit target:
// leading white space and a sign accepted, no digits gives 0, a magnitude
// beyond 32 bits gives the largest 32-bit value, a minus sign negates modulo
// 2^32. The same answer on every ABI, whatever the width of unsigned long.
uint32_t passkey_number(const char* text);
