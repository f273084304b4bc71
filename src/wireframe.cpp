// The drawing pass: each frame's clear, the cube's twelve edges, and the present that paces the
// loop.
#include "scene.h"

namespace {

void setDrawColour(const SDL_Color &colour) {
    SDL_SetRenderDrawColor(sr, colour.r, colour.g, colour.b, colour.a);
}

} // namespace

void render() {
    setDrawColour(kBackgroundColour);
    SDL_RenderClear(sr);
    setDrawColour(kLineColour);
    for (const auto &[a, b] : kEdges) {
        // End points are truncated toward zero, not rounded.
        SDL_RenderDrawLine(sr, static_cast<int>(vx[a]), static_cast<int>(vy[a]),
                           static_cast<int>(vx[b]), static_cast<int>(vy[b]));
    }
    SDL_RenderPresent(sr);
}
