// Test support: runs the stand-in service manager daemon with a given table
// in a private folder, its socket and transaction record inside it.
#pragma once

#include <corvane/testing/process.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane::testing {

constexpr const char* kServiceManagerSocketEnv = "CORVANE_SERVICEMANAGER_SOCKET";

class ServiceManagerDaemon {
  public:
    explicit ServiceManagerDaemon(const std::string& table) {
        write_text(dir_.file("services.table"), table);
        Process::Options opt;
        opt.env = {env()};
        daemon_ = std::make_unique<Process>(
            target({binary_dir() + "/platform/servicemanager/servicemanager", "--record",
                    record_path(), dir_.file("services.table")}),
            opt);
        if (!daemon_->wait_for_stdout("servicemanager: ready", 30000))
            throw std::runtime_error("servicemanager did not start: " + daemon_->err());
    }

    // The environment entry that points a client at this daemon.
    std::pair<std::string, std::string> env() const {
        return {kServiceManagerSocketEnv, socket_path()};
    }
    std::string socket_path() const { return dir_.file("sm.sock"); }
    std::string record_path() const { return dir_.file("record"); }
    // One line per transaction the daemon has received so far.
    std::string record() const { return read_file(record_path()); }
    Process& process() { return *daemon_; }
    const TempDir& dir() const { return dir_; }

    static void write_text(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "w");
        if (!f) throw std::runtime_error("cannot write " + path);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

  private:
    TempDir dir_;
    std::unique_ptr<Process> daemon_;
};

}  // namespace corvane::testing
