// A keyboard for the console's test machine, which has none: a uinput device that the kernel
// takes as a USB keyboard would be, so that the program reads it through evdev as it would a real
// one. It says "ready" on stdout once the device is there, then presses and releases each key
// whose XKB name ("Escape", "a", "space") it reads from the file it is given (a FIFO), a line
// each, and says "sent NAME" once the kernel has the events. Made before the program starts, it
// is among the devices SDL finds at its start.
//   oskrel_console_keyboard KEYS-FIFO   (as root, or a member of the group that owns /dev/uinput)
#include "harness/keys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool emit(int device, unsigned short type, unsigned short code, int value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return write(device, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

bool pressAndRelease(int device, unsigned short code) {
    return emit(device, EV_KEY, code, 1) && emit(device, EV_SYN, SYN_REPORT, 0) &&
           emit(device, EV_KEY, code, 0) && emit(device, EV_SYN, SYN_REPORT, 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s KEYS-FIFO\n", argv[0]);
        return 2;
    }
    const int device = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) {
        std::perror("/dev/uinput");
        return 1;
    }
    ioctl(device, UI_SET_EVBIT, EV_KEY);
    for (const KeyName &key : kKeys) {
        ioctl(device, UI_SET_KEYBIT, key.evdev);
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x1;
    setup.id.product = 0x1;
    // The name the tests know it by (support/console.h).
    std::strncpy(setup.name, "oskrel test keyboard", sizeof setup.name - 1);
    if (ioctl(device, UI_DEV_SETUP, &setup) != 0 || ioctl(device, UI_DEV_CREATE) != 0) {
        std::perror("uinput");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::ifstream keys(argv[1]);
    std::string name;
    while (std::getline(keys, name)) {
        const auto *key = std::find_if(std::begin(kKeys), std::end(kKeys),
                                       [&](const KeyName &known) { return name == known.xkbName; });
        if (key == std::end(kKeys) || !pressAndRelease(device, key->evdev)) {
            std::fprintf(stderr, "cannot send %s\n", name.c_str());
            return 1;
        }
        std::printf("sent %s\n", name.c_str());
        std::fflush(stdout);
    }
    ioctl(device, UI_DEV_DESTROY);
    close(device);
    return 0;
}
