// The program's one loop: the scene's start-up values, then frame after frame until the user quits.
#include "scene.h"

#include <cmath>
#include <thread>

void readRefresh() {
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window);
    const bool known =
        display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0;
    refreshInterval = std::chrono::duration_cast<PaceClock::duration>(std::chrono::seconds(1)) /
                      (known ? mode.refresh_rate : kFallbackRefreshRate);
    refreshReadAt = PaceClock::now();
}

// A kiosk gives the window its whole output, and the console a whole mode, whatever size it asked
// for. The picture keeps its size and its 2x2-pixel units, in the middle (to a unit, where the
// margin is odd), and the clear fills the rest with the background. A window of its own size,
// or a smaller one, has the whole-window viewport SDL gives it: SDL 2 gives it again on a resize,
// SDL 3 keeps the one set until it is taken back.
void placePicture() {
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(sr, &width, &height) != 0) {
        return;
    }
    if (width <= kWindowWidth && height <= kWindowHeight) {
        if (pictureMoved) {
            SDL_RenderSetViewport(sr, nullptr);
            pictureMoved = false;
        }
        return;
    }
    // In logical units: SDL scales the viewport as it scales the drawing.
    constexpr int kUnit = static_cast<int>(kRenderScale);
    const auto margin = [](int given, int own) {
        return given > own ? (given - own) / 2 / kUnit : 0;
    };
    const SDL_Rect picture{margin(width, kWindowWidth), margin(height, kWindowHeight),
                           kWindowWidth / kUnit, kWindowHeight / kUnit};
    SDL_RenderSetViewport(sr, &picture);
    pictureMoved = true;
}

void startScene() {
    SDL_RenderSetScale(sr, kRenderScale, kRenderScale);
    placePicture();
    readRefresh();
    rx = kStartAngle;
    l = kCubeSide;
    fs = kViewDistance;
    l /= 2.0;
}

void noteEvent() {
    // A press of Escape asks to quit as a close does; a key held down repeats, and only its first
    // press counts.
    const bool escapePressed =
        event.type == SDL_KEYDOWN && event.key.repeat == 0 && event.key.keysym.sym == SDLK_ESCAPE;
    if (event.type == SDL_QUIT || escapePressed) {
        quit = true;
    } else if (event.type == SDL_WINDOWEVENT &&
               event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
        // The window now shows on another display, which may refresh at another rate.
        readRefresh();
    } else if (event.type == SDL_WINDOWEVENT &&
               event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // A new size: SDL 2 has just given the renderer the whole window again, and SDL 3 keeps
        // the picture's place from before.
        placePicture();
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
    // The next frame may start a refresh less a sixteenth after this one started, and no sooner:
    // 64 frames a second at 60 Hz. Where the present waits for the refresh, the frame has taken
    // about a refresh by now and the loop goes straight on; behind a display that hurries a frame
    // after a late one (SDL's stand-in for vsync, a GPU's queue), it may sleep a little, but always
    // ends a sixteenth of a refresh, and this frame's own time, before the next refresh, so the
    // next frame still makes it. Where the present doesn't wait (an offscreen window, a renderer
    // that ignores vsync, a GPU's queue of frames not yet full), the loop sleeps out the rest: a
    // little faster than a display takes frames, so that one which queues them fills its queue
    // within about a second, its presents wait again, and the pace is the display's once more. A
    // frame that came out late starts the schedule again from now: the time it lost is lost, and
    // no burst of frames makes it up.
    std::this_thread::sleep_until(frameStart + refreshInterval - refreshInterval / kFrameLeadPart);
    frameStart = PaceClock::now();
    // Asked again every so often rather than every frame: the answer costs SDL 3's compatibility
    // layer two allocations.
    if (frameStart - refreshReadAt >= kRefreshReadEvery) {
        readRefresh();
    }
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
    // A display that went away ends the loop as a request to quit does, but no user asked.
    const int status = displayLost();
    shutdownSDL();
    return status;
}
