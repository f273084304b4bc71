// A stand-in for a GPU's queue of frames, preloaded into the program over SDL's offscreen driver,
// whose own present never waits. It keeps a 60 Hz display that takes one frame off its queue at
// every refresh; a present puts a frame on the queue, and waits for the next refresh only when
// OSKREL_QUEUE_DEPTH frames are queued already, as a swap chain in FIFO mode does. Once, at
// OSKREL_QUEUE_STALL_AT seconds after the first present, the process stalls for
// OSKREL_QUEUE_STALL_MS milliseconds (a loaded machine), and the display empties the queue
// meanwhile. From OSKREL_QUEUE_SETTLE seconds after the stall to the end it counts presents and
// those that waited, and at exit writes them to the file named by OSKREL_QUEUE_REPORT.
#include "SDL.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <dlfcn.h>

namespace {

using Clock = std::chrono::steady_clock;
using Present = void (*)(SDL_Renderer *);

constexpr Clock::duration kRefresh =
    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / 60;

double numberFrom(const char *variable, double fallback) {
    const char *value = std::getenv(variable);
    return value != nullptr ? std::atof(value) : fallback;
}

Clock::duration seconds(double count) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count));
}

struct Display {
    Present realPresent = reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    long depth = static_cast<long>(numberFrom("OSKREL_QUEUE_DEPTH", 3));
    Clock::duration stallAt = seconds(numberFrom("OSKREL_QUEUE_STALL_AT", 2));
    Clock::duration stall = seconds(numberFrom("OSKREL_QUEUE_STALL_MS", 300) / 1e3);
    Clock::duration settle = seconds(numberFrom("OSKREL_QUEUE_SETTLE", 2));

    bool started = false;
    Clock::time_point firstRefresh; // refresh k comes at firstRefresh + k * kRefresh
    long refreshesShown = 0;        // refreshes gone by, each taking a frame if one was queued
    long queued = 0;
    bool stalled = false;
    Clock::time_point countFrom = Clock::time_point::max();

    long presents = 0; // since countFrom
    long waited = 0;
    Clock::time_point firstCounted, lastCounted;

    long refreshesBy(Clock::time_point now) const { return (now - firstRefresh) / kRefresh; }

    // The display takes a frame at each refresh from the last look until `now`.
    void catchUp(Clock::time_point now) {
        const long refreshes = refreshesBy(now);
        queued = std::max(0L, queued - (refreshes - refreshesShown));
        refreshesShown = refreshes;
    }

    void present(SDL_Renderer *renderer) {
        realPresent(renderer);
        Clock::time_point now = Clock::now();
        if (!started) {
            started = true;
            firstRefresh = now;
        }
        if (!stalled && now - firstRefresh >= stallAt) {
            stalled = true;
            std::this_thread::sleep_for(stall);
            now = Clock::now();
            countFrom = now + settle;
        }
        catchUp(now);
        bool waits = false;
        if (queued >= depth) {
            // Full: the present returns when the next refresh takes a frame off.
            std::this_thread::sleep_until(firstRefresh + (refreshesShown + 1) * kRefresh);
            now = Clock::now();
            catchUp(now);
            waits = true;
        }
        ++queued;
        if (now >= countFrom) {
            if (presents == 0) {
                firstCounted = now;
            }
            ++presents;
            waited += waits ? 1 : 0;
            lastCounted = now;
        }
    }

    ~Display() {
        const char *path = std::getenv("OSKREL_QUEUE_REPORT");
        FILE *out = path != nullptr ? std::fopen(path, "w") : stderr;
        if (out == nullptr) {
            return;
        }
        const double span = std::chrono::duration<double>(lastCounted - firstCounted).count();
        std::fprintf(out, "queue_presents %ld queue_waited %ld queue_fps %.2f\n", presents, waited,
                     presents > 1 && span > 0 ? static_cast<double>(presents - 1) / span : 0.0);
        if (out != stderr) {
            std::fclose(out);
        }
    }
};

Display display;

} // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    display.present(renderer);
}
