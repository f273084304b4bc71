// The program's one loop: the scene's start-up values, then frame after frame until the user quits.
#include "scene.h"

#include <cmath>

void startScene() {
    SDL_RenderSetScale(sr, kRenderScale, kRenderScale);
    rx = kStartAngle;
    l = kCubeSide;
    fs = kViewDistance;
    l /= 2.0;
}

void pollEvents() {
    // Drained to the end every frame, so nothing is left waiting once a quit has been seen.
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT) {
            quit = true;
        }
    }
}

void loadBaseCube() {
    // Written afresh each frame, so the cube's orientation follows from rx alone.
    for (int i = 0; i < kVertexCount; ++i) {
        x[i] = kBaseCube[i][0] * l;
        y[i] = kBaseCube[i][1] * l;
        z[i] = kBaseCube[i][2] * l;
    }
}

void advanceAngle() {
    // Summed step by step and never wrapped: the sequence of angles is part of the picture.
    rx += kAngleStep;
    c = std::cos(rx);
    s = std::sin(rx);
}

void prepareFrame() {
    loadBaseCube();
    advanceAngle();
    rotate();
}

void runFrames() {
    // No timer and no sleep: the present at the end of render waits for the display's refresh.
    for (;;) {
        pollEvents();
        if (quit) {
            return;
        }
        prepareFrame();
        render();
    }
}

int run() {
    if (initSDL() != 0) {
        return 1;
    }
    startScene();
    runFrames();
    shutdownSDL();
    return 0;
}
