#include "call_arguments.h"

#include <binder/TextOutput.h>
#include <string.h>
#include <utils/String16.h>

#include "int_conversion.h"

using android::aerr;
using android::endl;
using android::Parcel;
using android::String16;

namespace {

// The record's text fields point into argv, which lives as long as the
// tool: null until a key gives the field a value.
struct Intent {
    const char* action = nullptr;
    const char* data = nullptr;
    const char* type = nullptr;
    const char* component = nullptr;
    int32_t launch_flags = 0;
};

// Splits key=value: leading '=' are skipped, the key runs to the next '=',
// and the value is everything after the run of '=' that follows it, later
// '=' included (a URI's query "data=content://x?id=5" stays whole). No key:
// false. No value: null.
bool split_key_value(const char* arg, const char** key, size_t* key_length, const char** value) {
    const char* key_start = arg + strspn(arg, "=");
    if (*key_start == '\0') return false;
    size_t length = strcspn(key_start, "=");
    const char* value_start = key_start + length;
    value_start += strspn(value_start, "=");
    *key = key_start;
    *key_length = length;
    *value = *value_start != '\0' ? value_start : nullptr;
    return true;
}

bool key_is(const char* key, size_t length, const char* name) {
    return strlen(name) == length && strncmp(key, name, length) == 0;
}

// Reads key=value arguments until the end or one that holds no key.
Intent read_intent_keys(int argc, char* const argv[], int& cursor) {
    Intent intent;
    while (cursor < argc) {
        const char* key = nullptr;
        const char* value = nullptr;
        size_t key_length = 0;
        if (!split_key_value(argv[cursor], &key, &key_length, &value)) break;  // not consumed
        if (key_is(key, key_length, "action")) {
            intent.action = value;
        } else if (key_is(key, key_length, "data")) {
            intent.data = value;
        } else if (key_is(key, key_length, "type")) {
            intent.type = value;
        } else if (key_is(key, key_length, "component")) {
            intent.component = value;
        } else if (key_is(key, key_length, "launchFlags")) {
            // Without a value there is nothing to convert: the flags go back
            // to their default, as any later key without a value does.
            intent.launch_flags = value ? to_int32(value) : 0;
        }
        // "categories" and unknown keys are accepted and dropped: no item of
        // the record carries them.
        ++cursor;
    }
    return intent;
}

void write_intent(Parcel& data, const Intent& intent) {
    writeString16(data, intent.action);
    writeString16(data, intent.data);
    writeString16(data, intent.type);
    data.writeInt32(intent.launch_flags);
    writeString16(data, intent.component);
    data.writeInt32(0);
    data.writeInt32(-1);
}

}  // namespace

void writeString16(Parcel& parcel, const char* text) {
    if (text)
        parcel.writeString16(String16(text));
    else
        parcel.writeInt32(-1);
}

bool write_call_arguments(Parcel& data, int argc, char* const argv[], int& cursor) {
    while (cursor < argc) {
        const char* keyword = argv[cursor];
        if (strcmp(keyword, "i32") == 0) {
            if (++cursor >= argc) {
                aerr << "service: no integer supplied for 'i32'" << endl;
                return false;
            }
            data.writeInt32(to_int32(argv[cursor++]));
        } else if (strcmp(keyword, "s16") == 0) {
            if (++cursor >= argc) {
                aerr << "service: no string supplied for 's16'" << endl;
                return false;
            }
            data.writeString16(String16(argv[cursor++]));
        } else if (strcmp(keyword, "null") == 0) {
            ++cursor;
            data.writeStrongBinder(nullptr);
        } else if (strcmp(keyword, "intent") == 0) {
            ++cursor;
            write_intent(data, read_intent_keys(argc, argv, cursor));
        } else {
            aerr << "service: unknown option " << keyword << endl;
            return false;
        }
    }
    return true;
}
