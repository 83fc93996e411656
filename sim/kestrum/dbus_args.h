// Typed D-Bus arguments as the simulator's command lines and records write
// them: "s:text", "o:/path", "u:42", "i:-1", "b:true", "y:7", "t:9",
// "d:1.5". A record shows any other argument as its signature, e.g. "a{sv}".
#pragma once

#include <dbus/dbus.h>

#include <string>
#include <vector>

namespace kestrum {

// Appends each word as one argument. Returns false (with why) for a word
// that is malformed or an invalid D-Bus value; the message is then partly
// filled and must be dropped.
bool append_words(DBusMessage* msg, const std::vector<std::string>& words, std::string& why);

// The message's arguments as space-separated words.
std::string describe_args(DBusMessage* msg);

std::vector<std::string> split_words(const std::string& line);

}  // namespace kestrum
