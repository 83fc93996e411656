// The arguments of a call after SERVICE and CODE, written into the send
// parcel in the order given:
//
//   i32 INT      a 32-bit integer
//   s16 STR      a UTF-16 string
//   null         a null binder reference
//   intent K=V.. an intent record (action, data, type, launchFlags, component);
//                it takes every argument up to the end, or up to one that
//                holds no key
#pragma once

#include <binder/Parcel.h>

// Writes argv[cursor..argc) into data, advancing cursor past each argument
// it consumes. At the first argument it rejects it writes the reason to aerr
// and returns false; what came before stays in the parcel.
bool write_call_arguments(android::Parcel& data, int argc, char* const argv[], int& cursor);

// A string that may be absent: text as a string16, null as the null marker.
void writeString16(android::Parcel& parcel, const char* text);
