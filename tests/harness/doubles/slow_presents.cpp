// A stand-in for presents that don't wait for the display and now and then come back slowly, as on
// a busy machine where the driver's threads wait for a CPU. Preloaded into the program over SDL's
// offscreen driver, whose own present never waits, it makes every OSKREL_SLOW_EVERY-th present
// longer by the next of the milliseconds OSKREL_SLOW_MS lists, in turn: less than a refresh (9, 10,
// 11, 12: the frame is still on time), or more (25: the frame is late). A busy machine gives such
// presents only now and then; this gives them always, at the same frames. With OSKREL_STUCK_AFTER
// set, the present of that number, over any driver, returns no more.
#include "harness/instruments.h"
#include "harness/stand_in.h"

#include "SDL.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

constexpr int kMostDelays = 16;

struct SlowPresents {
    decltype(&SDL_RenderPresent) realPresent =
        nextDefinition<decltype(&SDL_RenderPresent)>("SDL_RenderPresent");
    long every = 0;
    long delays[kMostDelays] = {}; // ms
    long delayCount = 0;
    long presents = 0;
    long stuckAfter = 0;

    SlowPresents() {
        const char *stuckText = std::getenv(kStuckAfter);
        stuckAfter = stuckText != nullptr ? std::atol(stuckText) : 0;
        const char *everyText = std::getenv(kSlowEvery);
        every = everyText != nullptr ? std::atol(everyText) : 0;
        const char *list = std::getenv(kSlowMs);
        while (list != nullptr && *list != '\0' && delayCount < kMostDelays) {
            char *end = nullptr;
            delays[delayCount++] = std::strtol(list, &end, 10);
            list = *end == ',' ? end + 1 : nullptr;
        }
    }

    void present(SDL_Renderer *renderer) {
        realPresent(renderer);
        ++presents;
        while (stuckAfter > 0 && presents >= stuckAfter) {
            pause(); // a signal's handler runs, and the present goes on waiting
        }
        if (every > 0 && delayCount > 0 && presents % every == 0) {
            const long turn = presents / every % delayCount;
            std::this_thread::sleep_for(std::chrono::milliseconds(delays[turn]));
        }
    }
};

SlowPresents slow;

} // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    slow.present(renderer);
}
