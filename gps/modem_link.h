// The modem's two serial ports: NMEA comes in on one, positioning AT
// commands go out on the other. Replies to the commands are never read.
#pragma once

#define GPS_DATA_PORT "/dev/ttyUSB3"
#define GPS_AT_PORT "/dev/ttyUSB4"

// The modem's assistance (SUPL) server, fixed in the module.
#define GPS_SUPL_SERVER_URL "http://supl.nokia.com"

// Opens a port read-write and, when it is a terminal, makes it a raw line
// that drops carriage returns. The descriptor, or a negative result.
int open_serialport(const char* path);

// Writes the whole zero-terminated text. False when the port refused it
// (other than by an interruption, which is repeated).
bool serial_write(int fd, const char* text);

// Switches the modem's positioning on: ends any running session, names the
// assistance server, selects the operation mode and starts positioning.
void modem_send_start_sequence(int at_fd);

// Switches the modem's positioning off.
void modem_send_end(int at_fd);
