/*
 * Converts between typed words such as "u:42" and D-Bus message arguments. append_words checks
 * each word's shape and hands it to append_one, which validates or range-checks the value before
 * appending it. describe_args walks a message and renders each argument through describe_one. Only
 * s, o, u, i and b are rendered as type:value, so y, t and d arguments, though they can be
 * appended, come back as their signature letter.
 */
#include "dbus_args.h"

#include <errno.h>
#include <stdlib.h>

#include <sstream>

namespace kestrum {

namespace {

bool to_number(const std::string& text, bool is_signed, long long& out) {
    // Needed because strto* on empty text leaves end at the terminator, which would pass below as
    // the number 0.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    if (is_signed)
        out = strtoll(text.c_str(), &end, 0);
    else
        out = static_cast<long long>(strtoull(text.c_str(), &end, 0));
    return errno == 0 && *end == '\0';
}

bool append_one(DBusMessageIter* it, char type, const std::string& value, std::string& why) {
    long long n = 0;
    switch (type) {
        case 's':
        case 'o': {
            // Checked first so a bad value gets a reason; a false from the append itself leaves
            // why empty, which append_words then reports as out of memory.
            bool valid = type == 's' ? dbus_validate_utf8(value.c_str(), nullptr)
                                     : dbus_validate_path(value.c_str(), nullptr);
            if (!valid) {
                why = "invalid value for type " + std::string(1, type);
                return false;
            }
            const char* text = value.c_str();
            return dbus_message_iter_append_basic(
                it, type == 's' ? DBUS_TYPE_STRING : DBUS_TYPE_OBJECT_PATH, &text);
        }
        case 'u': {
            // strtoull turns "-1" into the largest value, which the cast makes -1 and n < 0
            // rejects; "4294967296" fails the upper bound and gives the bad-number reason.
            if (!to_number(value, false, n) || n < 0 || n > 0xffffffffLL) break;
            dbus_uint32_t v = static_cast<dbus_uint32_t>(n);
            return dbus_message_iter_append_basic(it, DBUS_TYPE_UINT32, &v);
        }
        case 'i': {
            if (!to_number(value, true, n) || n < INT32_MIN || n > INT32_MAX) break;
            dbus_int32_t v = static_cast<dbus_int32_t>(n);
            return dbus_message_iter_append_basic(it, DBUS_TYPE_INT32, &v);
        }
        case 'y': {
            if (!to_number(value, false, n) || n < 0 || n > 255) break;
            unsigned char v = static_cast<unsigned char>(n);
            return dbus_message_iter_append_basic(it, DBUS_TYPE_BYTE, &v);
        }
        case 't': {
            if (!to_number(value, false, n)) break;
            dbus_uint64_t v = static_cast<dbus_uint64_t>(n);
            return dbus_message_iter_append_basic(it, DBUS_TYPE_UINT64, &v);
        }
        case 'b': {
            // Only these exact words are accepted; "1" or "True" give the bad-number reason.
            if (value != "true" && value != "false") break;
            dbus_bool_t v = value == "true";
            return dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &v);
        }
        case 'd': {
            char* end = nullptr;
            double v = strtod(value.c_str(), &end);
            // Any text strtod reads completely is accepted, such as "1.5" or "1e3".
            if (value.empty() || *end != '\0') break;
            return dbus_message_iter_append_basic(it, DBUS_TYPE_DOUBLE, &v);
        }
        default:
            why = "unknown argument type '" + std::string(1, type) + "'";
            return false;
    }
    why = "bad number for type " + std::string(1, type) + ": " + value;
    return false;
}

std::string describe_one(DBusMessageIter* it) {
    int type = dbus_message_iter_get_arg_type(it);
    std::ostringstream out;
    switch (type) {
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH: {
            const char* text = nullptr;
            dbus_message_iter_get_basic(it, &text);
            out << (type == DBUS_TYPE_STRING ? "s:" : "o:") << text;
            break;
        }
        case DBUS_TYPE_UINT32: {
            dbus_uint32_t v;
            dbus_message_iter_get_basic(it, &v);
            out << "u:" << v;
            break;
        }
        case DBUS_TYPE_INT32: {
            dbus_int32_t v;
            dbus_message_iter_get_basic(it, &v);
            out << "i:" << v;
            break;
        }
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t v;
            dbus_message_iter_get_basic(it, &v);
            out << "b:" << (v ? "true" : "false");
            break;
        }
        default: {
            // Other types print their signature, released with dbus_free, or "?" if none can be
            // had.
            char* sig = dbus_message_iter_get_signature(it);
            out << (sig ? sig : "?");
            dbus_free(sig);
        }
    }
    return out.str();
}

}  // namespace

bool append_words(DBusMessage* msg, const std::vector<std::string>& words, std::string& why) {
    DBusMessageIter it;
    dbus_message_iter_init_append(msg, &it);
    for (const std::string& w : words) {
        // The type is the first character and the value everything after the first colon, so "s:"
        // appends an empty string and "s::1.5" the string ":1.5".
        if (w.size() < 2 || w[1] != ':') {
            why = "argument must be type:value: " + w;
            return false;
        }
        if (!append_one(&it, w[0], w.substr(2), why)) {
            if (why.empty()) why = "out of memory";
            return false;
        }
    }
    return true;
}

std::string describe_args(DBusMessage* msg) {
    std::string text;
    DBusMessageIter it;
    // False means the message has no arguments, giving empty text.
    if (!dbus_message_iter_init(msg, &it)) return text;
    do {
        if (!text.empty()) text += ' ';
        text += describe_one(&it);
    } while (dbus_message_iter_next(&it));
    return text;
}

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    // Splits on whitespace, so no word, and so no string value, can contain a space.
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace kestrum
