#include "call_arguments.h"

#include <binder/TextOutput.h>
#include <string.h>
#include <utils/String16.h>

#include <string>

#include "int_conversion.h"

using android::aerr;
using android::endl;
using android::Parcel;
using android::String16;

namespace {

// A text field of the intent: null until a key gives it a value.
struct OptionalText {
    bool present = false;
    std::string text;

    void set(const char* value) {
        present = value != nullptr;
        text = value ? value : "";
    }
    const char* get() const { return present ? text.c_str() : nullptr; }
};

struct Intent {
    OptionalText action, data, type, component;
    int32_t launch_flags = 0;
};

// Splits key=value: leading '=' are skipped, the key runs to the next '=',
// and the value is everything after the run of '=' that follows it, later
// '=' included (a URI's query "data=content://x?id=5" stays whole). No key:
// false. No value: null.
bool split_key_value(const std::string& arg, std::string* key, const char** value) {
    size_t key_start = arg.find_first_not_of('=');
    if (key_start == std::string::npos) return false;
    size_t key_end = arg.find('=', key_start);
    *key = arg.substr(key_start, key_end - key_start);
    size_t value_start =
        key_end == std::string::npos ? key_end : arg.find_first_not_of('=', key_end);
    *value = value_start == std::string::npos ? nullptr : arg.c_str() + value_start;
    return true;
}

// Reads key=value arguments until the end or one that holds no key.
Intent read_intent_keys(int argc, char* const argv[], int& cursor) {
    Intent intent;
    while (cursor < argc) {
        std::string arg = argv[cursor], key;
        const char* value = nullptr;
        if (!split_key_value(arg, &key, &value)) break;  // not consumed
        if (key == "action") {
            intent.action.set(value);
        } else if (key == "data") {
            intent.data.set(value);
        } else if (key == "type") {
            intent.type.set(value);
        } else if (key == "component") {
            intent.component.set(value);
        } else if (key == "launchFlags") {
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
    writeString16(data, intent.action.get());
    writeString16(data, intent.data.get());
    writeString16(data, intent.type.get());
    data.writeInt32(intent.launch_flags);
    writeString16(data, intent.component.get());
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
