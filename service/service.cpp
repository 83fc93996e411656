// service: lists the binder services the service manager knows, tells
// whether one is registered, or calls one with a code and typed arguments
// and prints the reply parcel.
//
// Exit status: 0 when the command ran (a "not found" and a failed
// transaction included), 10 for a wrong command line or a call to a
// service that is not there, 20 when the service manager is unavailable.
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/TextOutput.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include "call_arguments.h"
#include "int_conversion.h"
#include "narrow_string16.h"

using namespace android;

namespace {

constexpr int kStatusOk = 0;
constexpr int kStatusMisuse = 10;
constexpr int kStatusNoServiceManager = 20;

const char kUsage[] =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

struct Outcome {
    int status = kStatusOk;
    bool usage = false;
};

Outcome misuse(const char* message) {
    aerr << message << endl;
    return {kStatusMisuse, true};
}

// The name the service gives for its interface; empty when there is no
// service or it does not answer the query.
String16 get_interface_name(const sp<IBinder>& service) {
    if (service == nullptr) return String16();
    Parcel data, reply;
    status_t err = service->transact(IBinder::INTERFACE_TRANSACTION, data, &reply, 0);
    if (err == NO_ERROR) return reply.readString16();
    return String16();
}

Outcome list_services(const sp<IServiceManager>& sm) {
    Vector<String16> services = sm->listServices();
    aout << "Found " << static_cast<unsigned int>(services.size()) << " services:" << endl;
    for (size_t i = 0; i < services.size(); ++i) {
        const String16& name = services[i];
        sp<IBinder> service = sm->checkService(name);
        String16 interface = get_interface_name(service);
        aout << static_cast<unsigned int>(i) << "\t" << narrow_string16(name) << ": ["
             << narrow_string16(interface) << "]\n";
    }
    return {};
}

Outcome check_service(const sp<IServiceManager>& sm, int argc, char* const argv[], int cursor) {
    if (cursor >= argc) return misuse("service: No service specified for check");
    const char* name = argv[cursor];
    sp<IBinder> service = sm->checkService(String16(name));
    aout << "Service " << name << (service == nullptr ? ": not found" : ": found") << endl;
    return {};
}

Outcome call_service(const sp<IServiceManager>& sm, int argc, char* const argv[], int cursor) {
    if (cursor >= argc) return misuse("service: No service specified for call");
    if (cursor + 1 >= argc) return misuse("service: No code specified for call");
    const char* name = argv[cursor++];
    sp<IBinder> service = sm->checkService(String16(name));
    String16 interface = get_interface_name(service);
    // The code travels as unsigned: a negative number passes its bits.
    uint32_t code = static_cast<uint32_t>(to_int32(argv[cursor++]));

    if (service == nullptr || interface.size() == 0) {
        aerr << "service: Service " << name << " does not exist" << endl;
        return {kStatusMisuse, false};
    }

    Outcome outcome;
    Parcel data, reply;
    data.writeInterfaceToken(interface);
    // A rejected argument still sends what came before it, as the user
    // typed it, then shows the usage.
    if (!write_call_arguments(data, argc, argv, cursor)) outcome = {kStatusMisuse, true};
    service->transact(code, data, &reply, 0);
    aout << "Result: ";
    reply.print(aout, 0);
    aout << endl;
    return outcome;
}

}  // namespace

int main(int argc, char* argv[]) {
    sp<IServiceManager> sm = defaultServiceManager();
    fflush(stdout);
    if (sm == nullptr) {
        aerr << "service: Unable to get default service manager!" << endl;
        return kStatusNoServiceManager;
    }

    Outcome outcome;
    // Options stand before the command word only: '+' stops glibc's getopt
    // at the first non-option instead of searching the call's arguments,
    // where "-5" is a number. opterr = 0: an unknown letter shows the usage
    // text, not a diagnostic of getopt's own.
    opterr = 0;
    while (getopt(argc, argv, "+h?") != -1) outcome.usage = true;

    if (!outcome.usage && optind < argc) {
        const char* command = argv[optind];
        if (strcmp(command, "check") == 0) {
            outcome = check_service(sm, argc, argv, optind + 1);
        } else if (strcmp(command, "list") == 0) {
            outcome = list_services(sm);
        } else if (strcmp(command, "call") == 0) {
            outcome = call_service(sm, argc, argv, optind + 1);
        } else {
            aerr << "service: Unknown command " << command << endl;
            outcome = {kStatusMisuse, true};
        }
    } else {
        outcome.usage = true;
    }

    if (outcome.usage) aout << kUsage;
    return outcome.status;
}
