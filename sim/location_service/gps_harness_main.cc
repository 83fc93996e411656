// gps_harness: drives the GPS module the way the platform's location
// service does, and prints every callback as one line on standard output.
//
//   gps_harness [--show-threads] [--no-nmea] [--gpx FILE] [--sky FILE]   commands from stdin
//   gps_harness --run SECONDS [--interval MS] [--no-nmea] [--show-threads] [--gpx FILE] [--sky
//   FILE]
//
// --gpx writes the delivered locations with a position as a GPX track, --sky
// a picture of the satellites (SVG), once the module has been cleaned up,
// from the recorded copies. Both files are opened before the module is
// loaded, so a path that cannot be written ends the program before the run.
//
// Commands (one per line; each answers with one line):
//   init [null=location,status,sv,nmea,caps]   start   stop   cleanup
//   interval MS   extension [NAME]   inject   refuse-threads N   drain
//   repeat N start|stop   resources   cycles N   cpu   fd-limit free N|reset   sleep MS   echo TEXT
//   slow-threads MS   in-callback KIND CALL   at-once ROUNDS CALL,CALL,...   quit
//
// CALL is one of init, cleanup, start, stop, interval (1000 ms). in-callback
// makes the call from inside the next callback of KIND (a status name such
// as ENGINE_ON, or location, sv, nmea, caps), on the thread that delivers
// it, and says "in-callback KIND CALL -> RESULT" when it returns. at-once
// starts one thread per CALL, releases them together, and repeats that
// ROUNDS times: several platform threads calling the module at once.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gps_harness.h"
#include "gpx_track.h"
#include "output_file.h"
#include "sky_picture.h"
#include "sv_mask.h"

using namespace corvane::gps_harness;
namespace out = corvane::gps_output;

namespace {

std::mutex output_mutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(output_mutex);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

struct Options {
    bool show_threads = false;
    bool show_nmea = true;
    int run_seconds = -1;
    unsigned interval_ms = 1000;
    const char* gpx_path = nullptr;
    const char* sky_path = nullptr;
};

NullCallbacks parse_nulls(const std::string& word) {
    NullCallbacks n;
    if (word.rfind("null=", 0) != 0) return n;
    std::stringstream list(word.substr(5));
    for (std::string name; std::getline(list, name, ',');) {
        n.location |= name == "location";
        n.status |= name == "status";
        n.sv_status |= name == "sv";
        n.nmea |= name == "nmea";
        n.capabilities |= name == "caps";
    }
    return n;
}

// One interface operation by name; its result (0 for cleanup), or -2 for
// an unknown name.
int call_by_name(Harness& h, const std::string& name) {
    const GpsInterface* gps = h.gps();
    if (name == "init") return h.init();
    if (name == "start") return gps->start();
    if (name == "stop") return gps->stop();
    if (name == "interval")
        return gps->set_position_mode(GPS_POSITION_MODE_MS_BASED, GPS_POSITION_RECURRENCE_PERIODIC,
                                      1000, 0, 0);
    if (name == "cleanup") {
        gps->cleanup();
        return 0;
    }
    return -2;
}

// The kind of callback an event came from, as in-callback names it.
std::string callback_kind(const Event& e) {
    switch (e.kind) {
        case EventKind::Status:
            return status_name(e.status);
        case EventKind::Location:
            return "location";
        case EventKind::SvStatus:
            return "sv";
        case EventKind::Nmea:
            return "nmea";
        case EventKind::Capabilities:
            return "caps";
        case EventKind::ThreadRequest:
            break;
    }
    return "";
}

// A call armed by in-callback, made once from inside the next matching callback.
class CallbackCall {
  public:
    void arm(const std::string& kind, const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        kind_ = kind;
        call_ = call;
    }
    // Runs on the delivering thread, inside the callback.
    void on_event(Harness& h, const Event& e) {
        std::string call;
        const std::string kind = callback_kind(e);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (kind_.empty() || kind != kind_) return;
            call.swap(call_);
            kind_.clear();
        }
        const int result = call_by_name(h, call);
        say("in-callback " + kind + " " + call + " -> " + std::to_string(result));
    }

  private:
    std::mutex mutex_;
    std::string kind_, call_;
};

CallbackCall callback_call;

// Several platform threads, one per call, released together, `rounds` times.
std::string at_once_line(Harness& h, std::istringstream& args) {
    int rounds = 0;
    std::string list;
    args >> rounds >> list;
    std::vector<std::string> calls;
    std::stringstream names(list);
    for (std::string name; std::getline(names, name, ',');) calls.push_back(name);
    for (int round = 0; round < rounds; round++) {
        std::atomic<int> waiting{int(calls.size())};
        std::vector<std::thread> threads;
        for (const std::string& call : calls) {
            threads.emplace_back([&h, &waiting, call] {
                // A spinning start line: the calls begin within a few
                // instructions of one another.
                waiting--;
                while (waiting.load() > 0) {
                }
                call_by_name(h, call);
            });
        }
        for (std::thread& t : threads) t.join();
    }
    return "at-once " + std::to_string(rounds) + " " + list + " done";
}

std::string resources_line(Harness& h) {
    h.join_delivery_threads(30000);
    Resources r = count_resources();
    return "resources fds=" + std::to_string(r.descriptors) +
           " inheritable=" + std::to_string(r.inheritable_descriptors) +
           " threads=" + std::to_string(r.threads);
}

// init, set_position_mode, start, stop and cleanup, n times over.
std::string run_cycles(Harness& h, int n) {
    int failures = 0;
    for (int i = 0; i < n; i++) {
        const GpsInterface* gps = h.gps();
        failures += h.init() != 0;
        failures += gps->set_position_mode(0, 0, 20, 0, 0) != 0;
        failures += gps->start() != 0;
        failures += gps->stop() != 0;
        gps->cleanup();
        // Reaps the finished delivery threads as the platform would.
        h.join_delivery_threads(30000);
    }
    return "cycles " + std::to_string(n) + " failures=" + std::to_string(failures);
}

// Lowers the descriptor limit so that exactly `free` more descriptors can
// be opened (descriptors take the lowest free numbers), or restores it.
std::string fd_limit_line(std::istringstream& args) {
    static struct rlimit original;
    static bool saved = false;
    if (!saved) saved = getrlimit(RLIMIT_NOFILE, &original) == 0;
    std::string word;
    args >> word;
    if (word == "reset") {
        setrlimit(RLIMIT_NOFILE, &original);
        return "fd-limit reset";
    }
    int free_wanted = 0;
    args >> free_wanted;
    int fd = 0;
    for (int found = 0; found < free_wanted + 1; fd++)
        if (fcntl(fd, F_GETFD) < 0) found++;
    struct rlimit lowered = original;
    lowered.rlim_cur = rlim_t(fd - 1);
    return setrlimit(RLIMIT_NOFILE, &lowered) == 0 ? "fd-limit " + std::to_string(fd - 1)
                                                   : "fd-limit failed";
}

std::string extension_line(Harness& h, std::istringstream& args) {
    std::string name;
    bool given = static_cast<bool>(args >> name);
    if (name == "''") name.clear();
    const void* table = h.gps()->get_extension(given ? name.c_str() : "");
    std::string shown = "extension " + name + " -> ";
    if (!table) return shown + "null";
    // Both extension tables start with their size.
    return shown + "size " + std::to_string(*static_cast<const size_t*>(table));
}

// One command; false when the program should end.
bool handle(Harness& h, const std::string& line) {
    std::istringstream args(line);
    std::string cmd;
    if (!(args >> cmd)) return true;
    const GpsInterface* gps = h.gps();
    if (cmd == "init") {
        std::string word;
        args >> word;
        say("init -> " + std::to_string(h.init(parse_nulls(word))));
    } else if (cmd == "start") {
        say("start -> " + std::to_string(gps->start()));
    } else if (cmd == "stop") {
        say("stop -> " + std::to_string(gps->stop()));
    } else if (cmd == "cleanup") {
        gps->cleanup();
        say("cleanup done");
    } else if (cmd == "interval") {
        unsigned long ms = 0;
        args >> ms;
        say("set_position_mode -> " +
            std::to_string(gps->set_position_mode(
                GPS_POSITION_MODE_MS_BASED, GPS_POSITION_RECURRENCE_PERIODIC, uint32_t(ms), 0, 0)));
    } else if (cmd == "extension") {
        say(extension_line(h, args));
    } else if (cmd == "inject") {
        gps->delete_aiding_data(GPS_DELETE_ALL);
        say("inject -> " + std::to_string(gps->inject_time(0, 0, 0)) + " " +
            std::to_string(gps->inject_location(0, 0, 0)));
    } else if (cmd == "refuse-threads") {
        int n = 0;
        args >> n;
        h.refuse_threads(n);
        say("refuse-threads " + std::to_string(n));
    } else if (cmd == "slow-threads") {
        int ms = 0;
        args >> ms;
        h.slow_threads(ms);
        say("slow-threads " + std::to_string(ms));
    } else if (cmd == "in-callback") {
        std::string kind, call;
        args >> kind >> call;
        callback_call.arm(kind, call);
        say("in-callback " + kind + " " + call + " armed");
    } else if (cmd == "at-once") {
        say(at_once_line(h, args));
    } else if (cmd == "drain") {
        say(h.join_delivery_threads(30000) ? "drained" : "drain timed out");
    } else if (cmd == "resources") {
        say(resources_line(h));
    } else if (cmd == "cpu") {
        // Everything this process has run: the module's threads and the
        // delivery threads with the callbacks.
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        char text[96];
        snprintf(text, sizeof text, "cpu user_ms=%.3f sys_ms=%.3f",
                 double(ru.ru_utime.tv_sec) * 1e3 + double(ru.ru_utime.tv_usec) / 1e3,
                 double(ru.ru_stime.tv_sec) * 1e3 + double(ru.ru_stime.tv_usec) / 1e3);
        say(text);
    } else if (cmd == "repeat") {
        int n = 0;
        std::string what;
        args >> n >> what;
        int (*op)() = what == "stop" ? gps->stop : gps->start;
        int refused = 0;
        for (int i = 0; i < n; i++) refused += op() != 0;
        say("repeat " + std::to_string(n) + " " + what + " refused=" + std::to_string(refused));
    } else if (cmd == "fd-limit") {
        say(fd_limit_line(args));
    } else if (cmd == "cycles") {
        int n = 0;
        args >> n;
        say(run_cycles(h, n));
    } else if (cmd == "sleep") {
        int ms = 0;
        args >> ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        say("slept");
    } else if (cmd == "echo") {
        std::string rest;
        std::getline(args, rest);
        say("echo" + rest);
    } else if (cmd == "quit") {
        return false;
    } else {
        say("error: unknown command " + cmd);
    }
    return true;
}

int run_for(Harness& h, const Options& opt) {
    const GpsInterface* gps = h.gps();
    int r = h.init();
    say("init -> " + std::to_string(r));
    if (r != 0) {
        gps->cleanup();
        return 1;
    }
    say("set_position_mode -> " +
        std::to_string(gps->set_position_mode(
            GPS_POSITION_MODE_MS_BASED, GPS_POSITION_RECURRENCE_PERIODIC, opt.interval_ms, 0, 0)));
    say("start -> " + std::to_string(gps->start()));
    std::this_thread::sleep_for(std::chrono::seconds(opt.run_seconds));
    say("stop -> " + std::to_string(gps->stop()));
    gps->cleanup();
    say("cleanup done");
    return 0;
}

// The track and the picture from the recorded copies of every callback,
// once the module is done: nothing is written while it delivers.
bool write_outputs(const std::vector<Event>& events, out::OutputFile* gpx_file,
                   out::OutputFile* sky_file) {
    out::GpxTrack track;
    out::SkyPicture sky;
    // What the platform knew when a location came: the satellites marked
    // used in the last satellite report delivered before it (-1: none).
    int used = -1;
    int64_t first_report_ns = 0;
    for (const Event& e : events) {
        if (e.kind == EventKind::SvStatus) {
            uint32_t mask = e.sv.used_in_fix_mask;
            used = mask ? out::sv_mask_count(mask) : -1;
            if (sky.reports() == 0) first_report_ns = e.at_ns;
            sky.add(double(e.at_ns - first_report_ns) / 1e9, e.sv);
        } else if (e.kind == EventKind::Location) {
            track.add(e.location, used);
        }
    }
    bool ok = true;
    std::string error;
    if (gpx_file->is_open()) {
        if (gpx_file->write_and_close(track.document("gps_harness", "gps.corvane locations"),
                                      &error)) {
            say("gpx " + track.summary(gpx_file->path()));
        } else {
            fprintf(stderr, "gps_harness: %s\n", error.c_str());
            ok = false;
        }
    }
    if (sky_file->is_open()) {
        if (sky_file->write_and_close(sky.document("Satellites reported by gps.corvane"), &error)) {
            say("sky " + sky.summary(sky_file->path()));
        } else {
            fprintf(stderr, "gps_harness: %s\n", error.c_str());
            ok = false;
        }
    }
    return ok;
}

int usage() {
    fprintf(stderr,
            "usage: gps_harness [--show-threads] [--no-nmea] "
            "[--run SECONDS [--interval MS]] [--gpx FILE] [--sky FILE]\n");
    return 2;
}

bool parse_number(const char* text, unsigned long long max, unsigned long long* out) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (*end || errno != 0 || v > max) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        unsigned long long v = 0;
        if (a == "--show-threads") {
            opt.show_threads = true;
        } else if (a == "--no-nmea") {
            opt.show_nmea = false;
        } else if (a == "--run" && i + 1 < argc && parse_number(argv[i + 1], 86400, &v)) {
            opt.run_seconds = int(v);
            i++;
        } else if (a == "--interval" && i + 1 < argc &&
                   parse_number(argv[i + 1], 0xffffffffULL, &v)) {
            opt.interval_ms = unsigned(v);
            i++;
        } else if ((a == "--gpx" || a == "--sky") && i + 1 < argc) {
            (a == "--gpx" ? opt.gpx_path : opt.sky_path) = argv[++i];
        } else {
            return usage();
        }
    }

    out::OutputFile gpx_file, sky_file;
    std::string error;
    if ((opt.gpx_path && !gpx_file.open(opt.gpx_path, &error)) ||
        (opt.sky_path && !sky_file.open(opt.sky_path, &error))) {
        fprintf(stderr, "gps_harness: %s\n", error.c_str());
        return 1;
    }

    Harness h;
    if (!h.ok()) {
        fprintf(stderr, "gps_harness: %s\n", h.error().c_str());
        return 1;
    }
    const hw_module_t* m = h.module();
    say(std::string("module id=") + m->id + " name=\"" + m->name + "\" author=\"" + m->author +
        "\" version=" + std::to_string(m->version_major) + "." + std::to_string(m->version_minor));
    h.recorder().set_listener([&opt, &h](const Event& e) {
        if (!(e.kind == EventKind::ThreadRequest && !opt.show_threads) &&
            !(e.kind == EventKind::Nmea && !opt.show_nmea))
            say(format_event(e));
        callback_call.on_event(h, e);
    });

    int status = 0;
    if (opt.run_seconds >= 0) {
        status = run_for(h, opt);
    } else {
        say("ready");
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!handle(h, line)) break;
        }
        // Leave nothing running behind, as the platform's service would on exit.
        h.gps()->cleanup();
    }
    h.join_delivery_threads(30000);
    h.recorder().set_listener(nullptr);
    if (!write_outputs(h.recorder().events(), &gpx_file, &sky_file) && status == 0) status = 1;
    return status;
}
