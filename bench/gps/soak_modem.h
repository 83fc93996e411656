// The soak's simulated modem: sim/modem's modem_sim as a child process,
// driven through its command lines, and its two ports made to appear at
// and vanish from /dev/ttyUSB3 and /dev/ttyUSB4 the way the device manager
// does when the USB modem comes and goes. Only inside the device sandbox's
// private mount namespace, whose /dev is a tmpfs of its own.
#pragma once

#include <sys/types.h>

#include <string>

namespace soak {

class Modem {
  public:
    Modem() = default;
    ~Modem() { remove(); }
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

    // Starts modem_sim and puts its ports at the fixed paths.
    bool plug_in(const std::string& modem_sim, std::string* error);
    // Takes the ports away and ends modem_sim.
    void remove();
    bool present() const { return pid_ > 0; }
    // The AT port's node alone goes away, and comes back.
    void remove_at_port();
    bool restore_at_port(std::string* error);
    bool at_present() const { return pid_ > 0 && at_present_; }

    // Sends bytes on the NMEA port; false when the modem does not answer.
    bool send(const std::string& bytes);
    // Closes the NMEA port's master: every open descriptor of it hangs up.
    bool hang_up();

  private:
    bool command(const std::string& line, const std::string& reply, std::string* answer);
    bool read_line(std::string* line, int timeout_ms);

    pid_t pid_ = -1;
    std::string at_port_;  // modem_sim's AT terminal
    bool at_present_ = false;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

// Takes whatever is at the ports' fixed paths away: no modem attached.
void clear_port_paths();

}  // namespace soak
