// Standing in for a function of SDL's, from a library preloaded into the program or from a test
// binary: the definition a stand-in stands in front of, a display mode at another refresh, and the
// quit request an instrument sends.
// A stand-in defined in a test binary applies to the whole binary; each lives in a file of its own
// that says so.
#pragma once

#include "SDL.h"

#include <dlfcn.h>

// The next definition of `name` after the caller's own: SDL's, where the caller stands in for it.
// e.g. nextDefinition<decltype(&SDL_RenderPresent)>("SDL_RenderPresent")
template <class Function> Function nextDefinition(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// SDL's own answer for a display's current mode, with `hz` for its refresh where it is above 0:
// what a stand-in for SDL_GetCurrentDisplayMode answers for a display at another rate.
inline int currentDisplayModeAt(int hz, int displayIndex, SDL_DisplayMode *mode) {
    static const auto real =
        nextDefinition<decltype(&SDL_GetCurrentDisplayMode)>("SDL_GetCurrentDisplayMode");
    const int result = real(displayIndex, mode);
    if (result == 0 && hz > 0) {
        mode->refresh_rate = hz;
    }
    return result;
}

// Asks the program to quit, as a close of its window does.
inline void requestQuit() {
    SDL_Event quitRequest{};
    quitRequest.type = SDL_QUIT;
    SDL_PushEvent(&quitRequest);
}
