// Whether a compositor's session goes idle, as a screen locker (swayidle, say) learns it: a client
// of the compositor's ext_idle_notifier_v1, which says "watching" on stdout once the compositor has
// its request, then "idle" once the seat has had no input for the time it is given and no window
// holds idling off (an idle inhibitor), and ends. It ends with status 1, saying why on stderr,
// where the compositor has no such notifier.
//   oskrel_idle_watch MILLISECONDS   (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor)
#include "harness/wayland_seat.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The protocol's two interfaces, as wayland-scanner would write them from its XML.
extern const wl_interface kIdleNotification;
const wl_message kNotificationRequests[] = {{"destroy", "", nullptr}};
const wl_message kNotificationEvents[] = {{"idled", "", nullptr}, {"resumed", "", nullptr}};
const wl_interface kIdleNotification = {"ext_idle_notification_v1", 1, 1,
                                        kNotificationRequests,      2, kNotificationEvents};
const wl_interface *const kGetTypes[] = {&kIdleNotification, nullptr, &wl_seat_interface};
const wl_message kNotifierRequests[] = {
    {"destroy", "", nullptr},
    {"get_idle_notification", "nuo", const_cast<const wl_interface **>(kGetTypes)},
};
const wl_interface kIdleNotifier = {"ext_idle_notifier_v1", 1, 2, kNotifierRequests, 0, nullptr};
constexpr uint32_t kGetIdleNotification = 1; // the notifier's requests, in the protocol's order

bool idled = false;

struct NotificationListener {
    void (*idled)(void *, wl_proxy *);
    void (*resumed)(void *, wl_proxy *);
};

const NotificationListener kListener = {
    [](void *, wl_proxy *) { idled = true; },
    [](void *, wl_proxy *) {},
};

} // namespace

int main(int argc, char **argv) {
    const WantedGlobal wanted[] = {{&kIdleNotifier, 1}};
    const SeatAndGlobal seat = connectToSeat(argc, argv, "MILLISECONDS", wanted);
    wl_display *display = seat.display;
    auto *notification = wl_proxy_marshal_constructor(
        seat.global, kGetIdleNotification, &kIdleNotification, nullptr,
        static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)), seat.seat);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libwayland's own listener type
    wl_proxy_add_listener(
        notification, reinterpret_cast<void (**)()>(const_cast<NotificationListener *>(&kListener)),
        nullptr);
    wl_display_roundtrip(display);
    std::printf("watching\n");
    std::fflush(stdout);
    while (!idled && wl_display_dispatch(display) != -1) {
    }
    if (idled) {
        std::printf("idle\n");
    }
    wl_display_disconnect(display);
    return idled ? 0 : 1;
}
