// Bringing SDL, the window and its renderer up at start, and taking them down at the end.
#include "scene.h"
#include "window_icon_pixels.h"

#include "SDL_syswm.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SDL's stand-in video drivers: they "succeed" with no display, showing nothing and pacing nothing.
bool isStandInDriver(const char *name) {
    return SDL_strcmp(name, "offscreen") == 0 || SDL_strcmp(name, "dummy") == 0 ||
           SDL_strcmp(name, "evdev") == 0;
}

// With no display reachable, SDL would otherwise fall back to an invisible offscreen window and the
// loop would spin unpaced forever. The hint has default priority, so a user's own SDL_VIDEODRIVER
// still wins, the stand-ins included; but SDL reads an empty one (as a script that clears the
// variable leaves it) as no choice at all, stand-ins and all, so that one gives way to the hint.
void preferRealDisplays() {
    char drivers[256] = "";
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char *name = SDL_GetVideoDriver(i);
        if (isStandInDriver(name)) {
            continue;
        }
        if (drivers[0] != '\0') {
            SDL_strlcat(drivers, ",", sizeof drivers);
        }
        SDL_strlcat(drivers, name, sizeof drivers);
    }
    const char *chosen = SDL_getenv("SDL_VIDEODRIVER");
    const bool namesNone = chosen != nullptr && chosen[0] == '\0';
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers,
                            namesNone ? SDL_HINT_OVERRIDE : SDL_HINT_DEFAULT);
}

// SDL keeps the desktop's screensaver and lock off while it runs unless told otherwise, a choice
// made for games played with a gamepad; a turning cube is no reason to leave a session unlocked.
// At default priority, so that SDL_VIDEO_ALLOW_SCREENSAVER=0 still keeps the screen on.
void leaveScreensaverToDesktop() {
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1", SDL_HINT_DEFAULT);
}

// The window is made without SDL_WINDOW_RESIZABLE, but on Wayland SDL 2.26 tells the compositor no
// size for it, and a tiling compositor fills its workspace with it. A minimum and a maximum of the
// same size keep it at 640x512 there (it then floats); on X11 they are the size hints SDL already
// sets.
void keepWindowSize() {
    SDL_SetWindowMinimumSize(window, kWindowWidth, kWindowHeight);
    SDL_SetWindowMaximumSize(window, kWindowWidth, kWindowHeight);
}

// The window's own icon, for task bars and window switchers that can't match the window to the
// installed desktop entry. SDL copies the pixels; Wayland has no window icons and ignores it.
void showWindowIcon() {
    SDL_Surface *icon = SDL_CreateRGBSurfaceWithFormatFrom(
        windowIconPixels, kWindowIconSize, kWindowIconSize, 32,
        kWindowIconSize * static_cast<int>(sizeof windowIconPixels[0]), SDL_PIXELFORMAT_ARGB8888);
    if (icon != nullptr) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
}

// The cube needs video alone; audio, haptics and the rest may be missing without stopping it.
bool startVideo() {
    return SDL_Init(SDL_INIT_EVERYTHING) == 0 || SDL_Init(SDL_INIT_VIDEO) == 0;
}

// A user who names a renderer in SDL_RENDER_DRIVER (the usual way round a broken OpenGL driver)
// gets it: SDL reads the variable only when the program leaves the choice to it.
bool userChoseRenderer() {
    const char *chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    return chosen != nullptr && chosen[0] != '\0';
}

// An accelerated renderer that waits for the refresh where one can be made, else SDL's software
// renderer, whose presents the loop paces.
SDL_Renderer *createPacedRenderer() {
    // Batching is safe because the program makes no OpenGL calls of its own; naming a driver
    // would otherwise turn it off and flush every line on its own.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Renderer *renderer =
        userChoseRenderer() ? nullptr
                            : SDL_CreateRenderer(window, kPreferredRenderDriver, kRendererFlags);
    if (renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, kAnyRenderDriver, kRendererFlags);
    }
    if (renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, kAnyRenderDriver, kSoftwareRendererFlags);
    }
    return renderer;
}

// SDL turns SIGINT and SIGTERM into a request to quit, which the loop takes at its next poll. While
// SDL waits on the desktop during set-up (for a map that a window manager still taking the screen
// over never gives, for a configure that a compositor withholds) nothing polls, and the request
// would wait as long as SDL does. Until the window and its renderer are made, either signal ends
// the program there and then, as a quit before the first frame would: status 0, nothing drawn.
// What SDL has made by then belongs to the process and its connections, which the kernel and the
// display take back.
constexpr int kQuitSignals[] = {SIGINT, SIGTERM};
struct sigaction answerOfSDL[std::size(kQuitSignals)]; // SDL's own handlers, for after set-up

void endAtOnce(int) {
    _exit(0);
}

void endOnQuitSignalsDuringSetUp() {
    // SDL puts its handlers in where a signal has none, as it starts its events; those are taken
    // aside for the loop, and a signal that comes meanwhile waits for the handler that ends it.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (const int signal : kQuitSignals) {
        sigaddset(&quitSignals, signal);
    }
    sigprocmask(SIG_BLOCK, &quitSignals, nullptr);
    SDL_InitSubSystem(SDL_INIT_EVENTS);
    struct sigaction ending = {};
    ending.sa_handler = endAtOnce;
    sigemptyset(&ending.sa_mask);
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        // One this process was started ignoring (Ctrl+C, for a program a script ran in the
        // background) stays ignored, as SDL leaves it.
        sigaction(kQuitSignals[i], nullptr, &answerOfSDL[i]);
        if (answerOfSDL[i].sa_handler != SIG_IGN) {
            sigaction(kQuitSignals[i], &ending, nullptr);
        }
    }
    sigprocmask(SIG_UNBLOCK, &quitSignals, nullptr);
}

// From here on a signal is SDL's request to quit again, taken by the loop at its next poll.
void answerQuitSignalsAsSDLDoes() {
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        sigaction(kQuitSignals[i], &answerOfSDL[i], nullptr);
    }
}

// One line on stderr carrying SDL's own reason, then the same tear-down as a normal exit.
int fail(const char *message) {
    answerQuitSignalsAsSDLDoes();
    std::fprintf(stderr, message, SDL_GetError());
    shutdownSDL();
    return 1;
}

// The client library SDL loaded for the window's Wayland connection, and that connection; nothing
// where the window has none.
struct WaylandConnection {
    void *library = nullptr;
    wl_display *display = nullptr;
    int (*errorOf)(wl_display *) = nullptr;
    int (*socketOf)(wl_display *) = nullptr;
    WaylandConnection() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) {
            return;
        }
        library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr) {
            return;
        }
        display = info.info.wl.display;
        using Query = int (*)(wl_display *);
        errorOf = reinterpret_cast<Query>(dlsym(library, "wl_display_get_error"));
        socketOf = reinterpret_cast<Query>(dlsym(library, "wl_display_get_fd"));
    }
    ~WaylandConnection() {
        if (library != nullptr) {
            dlclose(library);
        }
    }
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;
    int socket() const { return socketOf != nullptr ? socketOf(display) : -1; }
};

// The error that broke the window's connection to its Wayland compositor (errno's number), or 0:
// SDL turns a compositor that ends or drops the program into a request to quit, and says no more.
// The client library SDL loaded keeps the error it read, but not one met in a write (SDL 3 may
// meet the end there first); the compositor's end of the socket, closed, tells either way. On
// X11, Xlib ends the program itself when its display goes, with a line of its own and status 1.
int waylandConnectionError() {
    const WaylandConnection connection;
    int error = connection.errorOf != nullptr ? connection.errorOf(connection.display) : 0;
    if (error == 0 && connection.socket() >= 0) {
        pollfd socket{connection.socket(), POLLIN, 0};
        char next = 0;
        const bool closed = poll(&socket, 1, 0) == 1 &&
                            ((socket.revents & (POLLHUP | POLLERR)) != 0 ||
                             recv(socket.fd, &next, sizeof next, MSG_PEEK | MSG_DONTWAIT) == 0);
        error = closed ? EPIPE : 0;
    }
    return error;
}

} // namespace

int displayLost() {
    stopWatchingDisplay();
    const int error = waylandConnectionError();
    if (error == 0) {
        return 0;
    }
    sayDisplayLost(error);
    return 1;
}

int initSDL() {
    preferRealDisplays();
    leaveScreensaverToDesktop();
    endOnQuitSignalsDuringSetUp();
    // A failed init's reason must be reported now: a later SDL call would replace it.
    if (!startVideo()) {
        return fail(kWindowFailure);
    }
    window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              kWindowWidth, kWindowHeight, 0);
    if (window == nullptr) {
        return fail(kWindowFailure);
    }
    keepWindowSize();
    showWindowIcon();
    sr = createPacedRenderer();
    if (sr == nullptr) {
        return fail(kRendererFailure);
    }
    watchDisplay(WaylandConnection().socket());
    answerQuitSignalsAsSDLDoes();
    return 0;
}

int shutdownSDL() {
    stopWatchingDisplay(); // before SDL closes the connection it watches
    // SDL 2 leaves a window's renderer (and its GL context) alive when the window goes.
    SDL_DestroyRenderer(sr);
    SDL_DestroyWindow(window);
    SDL_Quit();
    window = nullptr;
    sr = nullptr;
    pictureMoved = false;
    return 0;
}
