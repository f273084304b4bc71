// One frame's geometry pass, and one frame's drawing pass on SDL's software renderer over a
// window-sized surface with the program's scale, with SDL's render batching on and off; and the
// loop's question to SDL for the display's refresh.
#include "scene.h"

#include <benchmark/benchmark.h>

namespace {

// The scene as it stands after the first frame.
void startFrames() {
    startScene();
    prepareFrame();
}

// The pass alone: the turn and projection of the eight vertices.
void geometryPass(benchmark::State &state) {
    startFrames();
    for (auto _ : state) {
        loadBaseCube();
        rotate();
        benchmark::DoNotOptimize(vx);
        benchmark::DoNotOptimize(vy);
    }
}
BENCHMARK(geometryPass);

// Everything a frame computes before it draws: the base cube, the angle's step with its cosine
// and sine, and the pass.
void frameGeometry(benchmark::State &state) {
    startFrames();
    for (auto _ : state) {
        prepareFrame();
        benchmark::DoNotOptimize(vx);
        benchmark::DoNotOptimize(vy);
    }
}
BENCHMARK(frameGeometry);

void drawingPass(benchmark::State &state) {
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, state.range(0) != 0 ? "1" : "0");
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, kWindowWidth, kWindowHeight, 32,
                                                          SDL_PIXELFORMAT_ARGB8888);
    sr = SDL_CreateSoftwareRenderer(surface);
    if (sr == nullptr) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    startFrames();
    for (auto _ : state) {
        render();
    }
    SDL_DestroyRenderer(sr);
    sr = nullptr;
    SDL_FreeSurface(surface);
    state.SetLabel(state.range(0) != 0 ? "batching on" : "batching off");
}
BENCHMARK(drawingPass)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Asking SDL for the refresh of the window's display, as the loop does four times a second, with
// the video driver the environment gives: run it on a display (Xvfb, sway) to time that driver's.
void refreshReading(benchmark::State &state) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                              kWindowWidth, kWindowHeight, 0);
    if (window == nullptr) {
        state.SkipWithError(SDL_GetError());
        SDL_Quit();
        return;
    }
    for (auto _ : state) {
        readRefresh();
        benchmark::DoNotOptimize(refreshInterval);
    }
    state.SetLabel(SDL_GetCurrentVideoDriver());
    SDL_DestroyWindow(window);
    window = nullptr;
    SDL_Quit();
}
BENCHMARK(refreshReading);

} // namespace

BENCHMARK_MAIN();
