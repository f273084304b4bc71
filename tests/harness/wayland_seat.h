// What the harness's own clients of a headless compositor share (the virtual keyboard, the idle
// watch): a connection to the compositor, its seat, and the one global of the protocol each client
// brings its own definition of.
#pragma once

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct SeatAndGlobal {
    wl_display *display = nullptr;
    wl_seat *seat = nullptr;
    wl_proxy *global = nullptr; // of the interface asked for, at version 1
};

// For a tool's main, taking one argument, `argument` in its usage: connects to the compositor that
// WAYLAND_DISPLAY and XDG_RUNTIME_DIR name, and binds its seat and its global of `wanted`; where it
// can't, says why on stderr and ends the tool with status 1.
inline SeatAndGlobal connectToSeat(int argc, char **argv, const char *argument,
                                   const wl_interface &wanted) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], argument);
        std::exit(1);
    }
    struct Search {
        const wl_interface *wanted = nullptr;
        SeatAndGlobal found;
    } search{&wanted, {}};
    search.found.display = wl_display_connect(nullptr);
    if (search.found.display == nullptr) {
        std::fprintf(stderr, "no Wayland compositor to connect to\n");
        std::exit(1);
    }
    const wl_registry_listener listener = {
        [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
            auto &into = *static_cast<Search *>(data);
            if (std::strcmp(interface, wl_seat_interface.name) == 0 && into.found.seat == nullptr) {
                into.found.seat =
                    static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            } else if (std::strcmp(interface, into.wanted->name) == 0) {
                into.found.global =
                    static_cast<wl_proxy *>(wl_registry_bind(registry, name, into.wanted, 1));
            }
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(search.found.display);
    wl_registry_add_listener(registry, &listener, &search);
    wl_display_roundtrip(search.found.display);
    if (search.found.seat == nullptr || search.found.global == nullptr) {
        std::fprintf(stderr, "the compositor offers no seat or no %s\n", wanted.name);
        wl_display_disconnect(search.found.display);
        std::exit(1);
    }
    return search.found;
}
