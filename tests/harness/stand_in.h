// Standing in for a function of SDL's, from a library preloaded into the program or from a test
// binary: the definition a stand-in stands in front of, and the quit request an instrument sends.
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

// Asks the program to quit, as a close of its window does.
inline void requestQuit() {
    SDL_Event quitRequest{};
    quitRequest.type = SDL_QUIT;
    SDL_PushEvent(&quitRequest);
}
