#include "modem_link.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "gps_log.h"
#include "gps_retry.h"

namespace {

// The modem sends CR LF line ends; the reader wants bare lines, no echo and
// no signal characters. Speed and framing stay as the driver set them.
void make_raw_line(int fd) {
    struct termios t;
    // A port whose settings cannot be read or written is used as it is; in
    // particular nothing is written back then, or the port would get
    // whatever the stack held.
    if (ioctl(fd, TCGETS, &t) != 0) return;
    t.c_iflag &= ~(INLCR | ICRNL);
    t.c_iflag |= IGNCR | IXOFF;
    t.c_oflag &= ~ONLCR;
    t.c_lflag = 0;
    ioctl(fd, TCSETS, &t);
}

}  // namespace

int open_serialport(const char* path) {
    // Close-on-exec: a port handed to a child program would stay open after
    // cleanup. No controlling terminal: a hang-up of the modem must not send
    // SIGHUP to the platform's process.
    const int fd = gps_retry([path] { return open(path, O_RDWR | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        // The caller reports the same error in its own words, so the log
        // call must not leave an error of its own in errno.
        const int open_error = errno;
        GPS_LOG("could not open serial device %s: %s", path, GPS_ERRNO_TEXT(open_error));
        errno = open_error;
        return fd;
    }
    if (isatty(fd)) make_raw_line(fd);
    return fd;
}

bool serial_write(int fd, const char* text) {
    const size_t length = strlen(text);
    size_t written = 0;
    while (written < length) {
        const ssize_t n = gps_retry([&] { return write(fd, text + written, length - written); });
        // Any other failure (the modem gone, say) would repeat for ever.
        if (n <= 0) {
            GPS_LOG("could not write AT command to the modem: %s",
                    GPS_ERRNO_TEXT(n < 0 ? errno : EIO));
            return false;
        }
        written += size_t(n);
    }
    return true;
}

void modem_send_start_sequence(int at_fd) {
    static const char url_command[] = "AT^WPURL=" GPS_SUPL_SERVER_URL "\r\n";
    const char* const sequence[] = {"AT^WPEND\r\n", url_command, "AT^WPDOM=2\r\n", "AT^WPDGP\r\n"};
    // A port that refuses one command refuses the rest too; stop there.
    for (const char* command : sequence) {
        if (!serial_write(at_fd, command)) return;
    }
}

void modem_send_end(int at_fd) {
    serial_write(at_fd, "AT^WPEND\r\n");
}
