// The program's one loop: the scene's start-up values, then frame after frame until the user quits.
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// The refresh interval of the display the window is on, as SDL reports it.
PaceClock::duration displayRefreshInterval() {
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window);
    const bool known =
        display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0;
    return std::chrono::duration_cast<PaceClock::duration>(std::chrono::seconds(1)) /
           (known ? mode.refresh_rate : kFallbackRefreshRate);
}

bool presentCameEarly(PaceClock::time_point now) {
    return now - lastPresent < refreshInterval / 2;
}

} // namespace

void startScene() {
    SDL_RenderSetScale(sr, kRenderScale, kRenderScale);
    refreshInterval = displayRefreshInterval();
    rx = kStartAngle;
    l = kCubeSide;
    fs = kViewDistance;
    l /= 2.0;
}

void noteEvent() {
    if (event.type == SDL_QUIT) {
        quit = true;
    }
}

void pollEvents() {
    // Drained to the end every frame, so nothing is left waiting once a quit has been seen.
    while (SDL_PollEvent(&event) != 0) {
        noteEvent();
    }
}

bool windowIsHidden() {
    return (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0;
}

bool waitWhileHidden() {
    // Nothing is drawn for a window nobody sees: the loop sleeps in SDL's wait for events, which
    // a signal wakes too, and the cube goes on from the angle it stopped at.
    while (!quit && windowIsHidden()) {
        if (SDL_WaitEvent(&event) == 0) {
            return false;
        }
        noteEvent();
    }
    return true;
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

void keepPace() {
    // A present that waits for the refresh is never followed by a sleep. One that comes back in
    // under half a refresh didn't wait, and the cube turns a step a refresh: where presents keep
    // coming back that soon (an offscreen window, a renderer that ignores vsync, a GPU's queue of
    // frames not yet full), the loop sleeps after each, out to a little short of a refresh, so
    // that a queue fills and hands the pace back to the display. A stall catching up lets one or
    // two presents through early; SDL's stand-in for vsync keeps its own schedule of whole
    // milliseconds, a little faster than a refresh, and sleeping then could keep later presents
    // from waiting on it.
    PaceClock::time_point now = PaceClock::now();
    if (presentCameEarly(now)) {
        // The window may have moved to a display with a faster refresh, whose present did wait.
        refreshInterval = displayRefreshInterval();
    }
    earlyPresentsInARow =
        presentCameEarly(now) ? std::min(earlyPresentsInARow + 1, kEarlyPresentsBeforeSleeping) : 0;
    if (earlyPresentsInARow == kEarlyPresentsBeforeSleeping) {
        std::this_thread::sleep_until(lastPresent + refreshInterval -
                                      refreshInterval / kShortSleepPart);
        now = PaceClock::now();
    }
    lastPresent = now;
}

void runFrames() {
    for (;;) {
        pollEvents();
        if (quit) {
            return;
        }
        if (windowIsHidden() && waitWhileHidden()) {
            continue;
        }
        prepareFrame();
        render();
        keepPace();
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
