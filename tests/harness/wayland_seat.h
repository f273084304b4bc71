// What the harness's own clients of a headless compositor share (the virtual keyboard, the idle
// watch): a connection to the compositor, its seat, and the one global of the protocols each client
// brings its own definitions of.
#pragma once

#include "harness/pace.h"

#include <wayland-client.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// A global a tool can work with, at the version it needs.
struct WantedGlobal {
    const wl_interface *interface;
    uint32_t version;
};

struct SeatAndGlobal {
    wl_display *display = nullptr;
    wl_seat *seat = nullptr;
    wl_proxy *global = nullptr;              // of the first of the wanted that the compositor has
    const wl_interface *interface = nullptr; // which one that is
};

// For a tool's main, taking one argument, `argument` in its usage: connects to the compositor that
// WAYLAND_DISPLAY and XDG_RUNTIME_DIR name, and binds its seat and the first global of `wanted`
// it offers at the version wanted, looking again for the hang limit for those it offers later (a
// compositor that is slow to start, as an emulated one is); where it can't, says why and what it
// offers on stderr, and ends the tool with status 1.
template <size_t kWanted>
SeatAndGlobal connectToSeat(int argc, char **argv, const char *argument,
                            const WantedGlobal (&wanted)[kWanted]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], argument);
        std::exit(1);
    }
    struct Search {
        const WantedGlobal *wanted = nullptr;
        size_t rank = 0; // of what was found among the wanted, the earlier the better
        SeatAndGlobal found;
        std::string offered; // every global's interface, for the message where one is missing
    } search{wanted, kWanted, {}, {}};
    search.found.display = wl_display_connect(nullptr);
    if (search.found.display == nullptr) {
        std::fprintf(stderr, "no Wayland compositor to connect to\n");
        std::exit(1);
    }
    const wl_registry_listener listener = {
        [](void *data, wl_registry *registry, uint32_t name, const char *interface,
           uint32_t version) {
            auto &into = *static_cast<Search *>(data);
            into.offered += std::string(" ") + interface;
            if (std::strcmp(interface, wl_seat_interface.name) == 0 && into.found.seat == nullptr) {
                into.found.seat =
                    static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
                return;
            }
            for (size_t rank = 0; rank < into.rank; ++rank) {
                const WantedGlobal &one = into.wanted[rank];
                if (std::strcmp(interface, one.interface->name) == 0 && version >= one.version) {
                    if (into.found.global != nullptr) {
                        wl_proxy_destroy(into.found.global);
                    }
                    into.found.global = static_cast<wl_proxy *>(
                        wl_registry_bind(registry, name, one.interface, one.version));
                    into.found.interface = one.interface;
                    into.rank = rank;
                    return;
                }
            }
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(search.found.display);
    wl_registry_add_listener(registry, &listener, &search);
    const auto missing = [&] {
        return search.found.seat == nullptr || search.found.global == nullptr;
    };
    wl_display_roundtrip(search.found.display);
    for (int tenth = 0; missing() && tenth < kHangLimitSeconds * 10; ++tenth) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wl_display_roundtrip(search.found.display);
    }
    if (missing()) {
        std::fprintf(stderr, "the compositor offers no seat, or none of:");
        for (size_t i = 0; i < kWanted; ++i) {
            std::fprintf(stderr, " %s (version %u)", wanted[i].interface->name, wanted[i].version);
        }
        std::fprintf(stderr, "; it offers:%s\n", search.offered.c_str());
        wl_display_disconnect(search.found.display);
        std::exit(1);
    }
    return search.found;
}
