// Whether a compositor's session goes idle, as a screen locker (swayidle, say) learns it: a client
// of the compositor's ext_idle_notifier_v1, which says "watching" on stdout once the compositor has
// its request, then "idle" once the seat has had no input for the time it is given and no window
// holds idling off (an idle inhibitor), and ends. It ends with status 1, saying why on stderr, where
// the compositor has no such notifier.
//   oskrel_idle_watch MILLISECONDS   (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor)
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The protocol's two interfaces, as wayland-scanner would write them from its XML.
extern const wl_interface kIdleNotification;
const wl_message kNotificationRequests[] = {{"destroy", "", nullptr}};
const wl_message kNotificationEvents[] = {{"idled", "", nullptr}, {"resumed", "", nullptr}};
const wl_interface kIdleNotification = {"ext_idle_notification_v1", 1, 1, kNotificationRequests,
                                        2, kNotificationEvents};
const wl_interface *const kGetTypes[] = {&kIdleNotification, nullptr, &wl_seat_interface};
const wl_message kNotifierRequests[] = {
    {"destroy", "", nullptr},
    {"get_idle_notification", "nuo", const_cast<const wl_interface **>(kGetTypes)},
};
const wl_interface kIdleNotifier = {"ext_idle_notifier_v1", 1, 2, kNotifierRequests, 0, nullptr};
constexpr uint32_t kGetIdleNotification = 1; // the notifier's requests, in the protocol's order

struct Globals {
    wl_seat *seat = nullptr;
    wl_proxy *notifier = nullptr;
};

void announce(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
    auto &globals = *static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.seat == nullptr) {
        globals.seat =
            static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, kIdleNotifier.name) == 0) {
        globals.notifier =
            static_cast<wl_proxy *>(wl_registry_bind(registry, name, &kIdleNotifier, 1));
    }
}

void withdraw(void *, wl_registry *, uint32_t) {}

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
    if (argc != 2 || std::atol(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: %s MILLISECONDS\n", argv[0]);
        return 2;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no Wayland compositor to connect to\n");
        return 1;
    }
    Globals globals;
    const wl_registry_listener listener = {announce, withdraw};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &globals);
    wl_display_roundtrip(display);
    if (globals.seat == nullptr || globals.notifier == nullptr) {
        std::fprintf(stderr, "the compositor offers no seat or no ext_idle_notifier_v1\n");
        return 1;
    }
    auto *notification = wl_proxy_marshal_constructor(
        globals.notifier, kGetIdleNotification, &kIdleNotification, nullptr,
        static_cast<uint32_t>(std::atol(argv[1])), globals.seat);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libwayland's own listener type
    wl_proxy_add_listener(notification, reinterpret_cast<void (**)()>(const_cast<NotificationListener *>(&kListener)),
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
