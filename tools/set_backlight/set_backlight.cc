// set_backlight COLOUR...: loads the lights module through the platform's
// loader, opens the backlight and sets each colour (0xAARRGGBB) in turn,
// printing the result and what the backlight file then holds.
#include <errno.h>
#include <fcntl.h>
#include <hardware/hardware.h>
#include <hardware/lights.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// Reads the whole file in 64-byte pieces and returns it with each newline shown as \n, so it fits
// on one printed line; if the file cannot be opened, the error text is returned in its place.
std::string file_text(const char* path) {
    std::string text;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("(cannot open: ") + strerror(errno) + ")";
    char buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fd);
    std::string shown;
    for (char c : text) shown += (c == '\n') ? std::string("\\n") : std::string(1, c);
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s COLOUR...  (0xAARRGGBB)\n", argv[0]);
        return 2;
    }
    const hw_module_t* module = nullptr;
    // The loader returns a negative errno on failure, hence strerror(-rc).
    int rc = hw_get_module(LIGHTS_HARDWARE_MODULE_ID, &module);
    if (rc != 0) {
        fprintf(stderr, "hw_get_module(\"lights\"): %s\n", strerror(-rc));
        return 1;
    }
    hw_device_t* device = nullptr;
    rc = module->methods->open(module, LIGHT_ID_BACKLIGHT, &device);
    if (rc != 0) {
        fprintf(stderr, "open(\"backlight\"): %s\n", strerror(-rc));
        return 1;
    }
    auto* light = reinterpret_cast<light_device_t*>(device);
    const char* path = "/sys/class/backlight/acpi_video0/brightness";
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts 0x hex, leading-zero octal and decimal input; the check below rejects
        // empty input, trailing characters, overflow and values wider than 32 bits.
        unsigned long color = strtoul(argv[i], &end, 0);
        if (errno != 0 || end == argv[i] || *end != '\0' || color > 0xffffffffUL) {
            fprintf(stderr, "not a colour: %s\n", argv[i]);
            // A bad colour sets status 2 but the remaining colours are still tried; a later
            // set_light failure overwrites it with 1.
            status = 2;
            continue;
        }
        // Zeroed, so every field other than color is 0.
        light_state_t state = {};
        state.color = static_cast<unsigned int>(color);
        rc = light->set_light(light, &state);
        // The brightness file is read after each set_light, so the line shows what it holds at
        // that point.
        printf("colour 0x%08lx -> set_light %d, %s holds \"%s\"\n", color, rc, path,
               file_text(path).c_str());
        if (rc != 0) status = 1;
    }
    device->close(device);
    return status;
}
