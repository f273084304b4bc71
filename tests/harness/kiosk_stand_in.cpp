// The one program a kiosk compositor (cage) runs, while the tests start theirs beside it as other
// clients: a client that holds its connection and does nothing, and ends once the compositor drops
// it, as the compositor does its clients when it is asked to end. A kiosk ends with the program it
// runs, and a later cage waits for that end after dropping its clients; a stand-in that never
// ended would keep it running till it was killed. Before that it runs COMMAND, where given, with
// the environment the compositor hands it (a note of its X display, say), and ends where it fails.
//   oskrel_kiosk_stand_in [SHELL-COMMAND]   (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the
//   compositor)
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc > 1 && std::system(argv[1]) != 0) {
        std::fprintf(stderr, "kiosk stand-in: \"%s\" failed\n", argv[1]);
        return 1;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::perror("kiosk stand-in: no compositor to connect to");
        return 1;
    }
    while (wl_display_dispatch(display) != -1) {
    }
    wl_display_disconnect(display);
    return 0;
}
