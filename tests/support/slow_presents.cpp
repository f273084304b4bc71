// A stand-in for presents that don't wait for the display and now and then come back slowly, as
// on a busy machine where the driver's threads wait for a CPU. Preloaded into the program over
// SDL's offscreen driver, whose own present never waits, it makes every tenth present take 9 to
// 12 ms longer, a millisecond more each time round: half a refresh and more at 60 Hz, but less
// than a whole one. A busy machine gives such presents only now and then; this gives them always,
// at the same frames.
#include "SDL.h"

#include <chrono>
#include <thread>

#include <dlfcn.h>

namespace {

using Present = void (*)(SDL_Renderer *);

constexpr long kEvery = 10;        // presents
constexpr long kShortestDelay = 9; // ms
constexpr long kDelays = 4;        // 9, 10, 11 and 12 ms, in turn

const Present kRealPresent = reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
long presents = 0;

} // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    kRealPresent(renderer);
    ++presents;
    if (presents % kEvery == 0) {
        const long turn = presents / kEvery % kDelays;
        std::this_thread::sleep_for(std::chrono::milliseconds(kShortestDelay + turn));
    }
}
