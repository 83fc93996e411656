// The table of services the stand-in service manager hosts, one line each:
//
//   NAME INTERFACE BEHAVIOUR [WORD...]
//
// BEHAVIOUR is one of
//   echo    reply to every call with the parcel it received
//   words   reply with the 32-bit WORDs (decimal, or hex with 0x)
//   refuse  refuse the interface query (calls are echoed)
//   fail    fail every call with FAILED_TRANSACTION
//   gone    listed, but a lookup finds nothing (a service that has died)
// Every service but a refusing one answers the interface query with
// INTERFACE. Blank lines and lines starting with '#' are ignored; names and
// interfaces are UTF-8 without blanks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace servicemanager {

enum class Behaviour { Echo, Words, Refuse, Fail, Gone };

struct ServiceEntry {
    std::string name;
    std::string interface;
    Behaviour behaviour = Behaviour::Echo;
    std::vector<int32_t> words;
};

// False with a message naming the line when the table is malformed.
bool parseServiceTable(const std::string& text, std::vector<ServiceEntry>* services,
                       std::string* error);

}  // namespace servicemanager
