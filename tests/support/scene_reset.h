// Puts the program-wide scene state back to its start-up zeros, so each test starts as a fresh run.
#pragma once

#include "scene.h"

#include <algorithm>
#include <iterator>

inline void resetScene() {
    rx = l = fs = c = s = xt = yt = 0.0;
    for (double *coordinates : {x, y, z, vx, vy}) {
        std::fill(coordinates, coordinates + kVertexCount, 0.0);
    }
    refreshInterval = {};
    refreshReadAt = {};
    frameStart = {};
    quit = false;
    pictureMoved = false;
    window = nullptr;
    sr = nullptr;
    event = SDL_Event{};
}
