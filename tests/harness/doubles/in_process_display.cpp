// Stand-ins over SDL_GetCurrentDisplayMode and SDL_RenderPresent for the in-process tests.
#include "harness/doubles/in_process_display.h"

#include "harness/stand_in.h"

#include "SDL.h"

#include <atomic>

namespace {

int reportedRate = 0; // Hz; 0 leaves SDL's answer as it is
std::atomic<int> presents{0};

} // namespace

void reportRefreshRate(int hz) {
    reportedRate = hz;
}

int presentsSoFar() {
    return presents;
}

void resetPresents() {
    presents = 0;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): SDL's own names
extern "C" int SDL_GetCurrentDisplayMode(int displayIndex, SDL_DisplayMode *mode) {
    return currentDisplayModeAt(reportedRate, displayIndex, mode);
}

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    static const auto real = nextDefinition<decltype(&SDL_RenderPresent)>("SDL_RenderPresent");
    real(renderer);
    ++presents;
}
