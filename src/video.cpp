// Bringing SDL, the window and its renderer up at start, and taking them down at the end.
#include "scene.h"

#include <cstdio>

namespace {

// SDL's stand-in video drivers: they "succeed" with no display, showing nothing and pacing nothing.
bool isStandInDriver(const char *name) {
    return SDL_strcmp(name, "offscreen") == 0 || SDL_strcmp(name, "dummy") == 0 ||
           SDL_strcmp(name, "evdev") == 0;
}

// With no display reachable, SDL would otherwise fall back to an invisible offscreen window and the
// loop would spin unpaced forever. The hint has default priority, so a user's own SDL_VIDEODRIVER
// still wins, the stand-ins included.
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
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers, SDL_HINT_DEFAULT);
}

// The cube needs video alone; audio, haptics and the rest may be missing without stopping it.
bool startVideo() {
    return SDL_Init(SDL_INIT_EVERYTHING) == 0 || SDL_Init(SDL_INIT_VIDEO) == 0;
}

// Never the software renderer: on X11 its present does not wait for the refresh.
SDL_Renderer *createPacedRenderer() {
    // Batching is safe because the program makes no OpenGL calls of its own; naming a driver by
    // index would otherwise turn it off and flush every line on its own.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Renderer *renderer = SDL_CreateRenderer(window, kPreferredRenderDriver, kRendererFlags);
    if (renderer == nullptr) {
        renderer = SDL_CreateRenderer(window, kAnyRenderDriver, kRendererFlags);
    }
    return renderer;
}

// One line on stderr carrying SDL's own reason, then the same tear-down as a normal exit.
int fail(const char *message) {
    std::fprintf(stderr, message, SDL_GetError());
    shutdownSDL();
    return 1;
}

} // namespace

int initSDL() {
    preferRealDisplays();
    // A failed init's reason must be reported now: a later SDL call would replace it.
    if (!startVideo()) {
        return fail(kWindowFailure);
    }
    window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              kWindowWidth, kWindowHeight, 0);
    if (window == nullptr) {
        return fail(kWindowFailure);
    }
    sr = createPacedRenderer();
    if (sr == nullptr) {
        return fail(kRendererFailure);
    }
    return 0;
}

int shutdownSDL() {
    // SDL 2 leaves a window's renderer (and its GL context) alive when the window goes.
    SDL_DestroyRenderer(sr);
    SDL_DestroyWindow(window);
    SDL_Quit();
    window = nullptr;
    sr = nullptr;
    return 0;
}
