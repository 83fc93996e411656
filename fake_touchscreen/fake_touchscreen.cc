// fake_touchscreen: registers an input device named "Fake Touchscreen"
// through uinput so the platform finds a touchscreen, then keeps it alive by
// never exiting. The device declares itself a single-touch screen and never
// reports an event.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The kernel reads the legacy set-up record at exactly this size, on the
// tablet's i386 as on x86_64.
static_assert(sizeof(struct uinput_user_dev) == 1116, "uinput_user_dev is 1116 bytes");

int uinput_fd;

namespace {

constexpr char kDeviceName[] = "Fake Touchscreen";

void register_touchscreen(int fd) {
    struct uinput_user_dev setup;
    memset(&setup, 0, sizeof setup);
    static_assert(sizeof kDeviceName <= sizeof setup.name, "name fits");
    memcpy(setup.name, kDeviceName, sizeof kDeviceName - 1);
    // The record must reach the device before any capability bit is set;
    // results are not checked: there is nobody to tell, and the process
    // stays as it is either way.
    ssize_t ignored = write(fd, &setup, sizeof setup);
    (void)ignored;
    ioctl(fd, UI_SET_EVBIT, EV_ABS);
    ioctl(fd, UI_SET_ABSBIT, ABS_X);
    ioctl(fd, UI_SET_ABSBIT, ABS_Y);
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH);
    // An explicit 0: the request takes no argument, but the third word still
    // reaches the kernel and must not be whatever a register held.
    ioctl(fd, UI_DEV_CREATE, 0);
}

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
    uinput_fd = open("/dev/uinput", O_WRONLY);
    if (uinput_fd < 0)
        perror("Error opening uinput device.\n");
    else
        register_touchscreen(uinput_fd);
    // The device lives as long as this process holds the descriptor.
    for (;;) sleep(60);
}
