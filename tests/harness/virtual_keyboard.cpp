// A keyboard for a compositor that has none (a headless one): a virtual keyboard with a standard
// keymap (xkbcommon's default, "us" on evdev), made through wlroots' zwp_virtual_keyboard_v1
// protocol (sway, labwc), or keys sent through KWin's org_kde_kwin_fake_input, which go to the
// window the compositor has focused. It says "ready" on stdout once the compositor has it, then
// presses and releases each key whose XKB name ("Escape", "a", "space") it reads from the file it
// is given (a FIFO), a line each, and says "sent NAME" once the compositor has taken it. The
// keyboard stays for as long as the tool runs: made before the program starts, it is in the seat
// when the program binds its keyboard, as a real one is.
//   oskrel_virtual_keyboard KEYS-FIFO   (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor)
#include "harness/wayland_seat.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The protocol's two interfaces, as wayland-scanner would write them from its XML.
const wl_interface *const kNoTypes[] = {nullptr, nullptr, nullptr, nullptr};
const wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", const_cast<const wl_interface **>(kNoTypes)},
    {"key", "uuu", const_cast<const wl_interface **>(kNoTypes)},
    {"modifiers", "uuuu", const_cast<const wl_interface **>(kNoTypes)},
    {"destroy", "", nullptr},
};
const wl_interface kVirtualKeyboard = {"zwp_virtual_keyboard_v1", 1, 4,
                                       kKeyboardRequests,         0, nullptr};
const wl_interface *const kCreateTypes[] = {&wl_seat_interface, &kVirtualKeyboard};
const wl_message kManagerRequests[] = {
    {"create_virtual_keyboard", "on", const_cast<const wl_interface **>(kCreateTypes)},
};
const wl_interface kKeyboardManager = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, kManagerRequests, 0, nullptr};
// The requests' numbers, in the order the protocols list them.
constexpr uint32_t kKeymapRequest = 0;
constexpr uint32_t kKeyRequest = 1;
constexpr uint32_t kCreateRequest = 0;

// KWin's fake input, as wayland-scanner would write it from its XML: its keys came with version 4.
const wl_interface *const kFakeTypes[] = {nullptr, nullptr};
const wl_message kFakeInputRequests[] = {
    {"authenticate", "ss", const_cast<const wl_interface **>(kFakeTypes)},
    {"pointer_motion", "ff", const_cast<const wl_interface **>(kFakeTypes)},
    {"button", "uu", const_cast<const wl_interface **>(kFakeTypes)},
    {"axis", "uf", const_cast<const wl_interface **>(kFakeTypes)},
    {"touch_down", "2uff", const_cast<const wl_interface **>(kFakeTypes)},
    {"touch_motion", "2uff", const_cast<const wl_interface **>(kFakeTypes)},
    {"touch_up", "2u", const_cast<const wl_interface **>(kFakeTypes)},
    {"touch_cancel", "2", nullptr},
    {"touch_frame", "2", nullptr},
    {"pointer_motion_absolute", "3ff", const_cast<const wl_interface **>(kFakeTypes)},
    {"keyboard_key", "4uu", const_cast<const wl_interface **>(kFakeTypes)},
};
const wl_interface kFakeInput = {"org_kde_kwin_fake_input", 4, 11, kFakeInputRequests, 0, nullptr};
constexpr uint32_t kFakeInputVersion = 4;
constexpr uint32_t kAuthenticateRequest = 0;
constexpr uint32_t kKeyboardKeyRequest = 10;
constexpr uint32_t kKeymapFormatXkb = 1; // wl_keyboard's keymap_format.xkb_v1
constexpr uint32_t kReleased = 0;
constexpr uint32_t kPressed = 1;
constexpr xkb_keycode_t kEvdevOffset = 8; // XKB's keycodes are the kernel's plus 8

uint32_t milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The keycode that gives `name`'s keysym at the first level, or 0.
xkb_keycode_t keycodeOf(xkb_keymap *keymap, const std::string &name) {
    const xkb_keysym_t wanted = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap);
         ++key) {
        const xkb_keysym_t *syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms) == 1 && syms[0] == wanted) {
            return key;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const WantedGlobal wanted[] = {{&kKeyboardManager, 1}, {&kFakeInput, kFakeInputVersion}};
    const SeatAndGlobal seat = connectToSeat(argc, argv, "KEYS-FIFO", wanted);
    wl_display *display = seat.display;
    const bool fake = seat.interface == &kFakeInput;
    wl_proxy *keyboard = nullptr;
    if (fake) {
        wl_proxy_marshal(seat.global, kAuthenticateRequest, "oskrel tests", "the tests' keyboard");
        keyboard = seat.global;
    } else {
        keyboard = wl_proxy_marshal_constructor(seat.global, kCreateRequest, &kVirtualKeyboard,
                                                seat.seat, nullptr);
    }

    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        std::fprintf(stderr, "no keymap (is xkb-data installed?)\n");
        return 1;
    }
    char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1;
    const int file = memfd_create("keymap", MFD_CLOEXEC);
    if (file < 0 || write(file, text, size) != static_cast<ssize_t>(size)) {
        std::fprintf(stderr, "cannot hand the keymap over\n");
        return 1;
    }
    std::free(text);
    if (!fake) {
        wl_proxy_marshal(keyboard, kKeymapRequest, kKeymapFormatXkb, file,
                         static_cast<uint32_t>(size));
    }
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);

    std::ifstream keys(argv[1]);
    for (std::string name; std::getline(keys, name);) {
        const xkb_keycode_t key = keycodeOf(keymap, name);
        if (key == 0) {
            std::fprintf(stderr, "no key gives %s\n", name.c_str());
            continue;
        }
        if (fake) {
            wl_proxy_marshal(keyboard, kKeyboardKeyRequest, key - kEvdevOffset, kPressed);
            wl_proxy_marshal(keyboard, kKeyboardKeyRequest, key - kEvdevOffset, kReleased);
        } else {
            wl_proxy_marshal(keyboard, kKeyRequest, milliseconds(), key - kEvdevOffset, kPressed);
            wl_proxy_marshal(keyboard, kKeyRequest, milliseconds(), key - kEvdevOffset, kReleased);
        }
        wl_display_roundtrip(display);
        std::printf("sent %s\n", name.c_str());
        std::fflush(stdout);
    }
    close(file);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    wl_display_disconnect(display);
    return 0;
}
