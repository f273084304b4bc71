// A stand-in for a GPU's queue of frames, preloaded into the program over SDL's offscreen driver,
// whose own present never waits. It keeps a 60 Hz display that takes one frame off its queue at
// every refresh; a present puts a frame on the queue, and waits for the next refresh only when
// OSKREL_QUEUE_DEPTH frames are queued already, as a swap chain in FIFO mode does. Once, at
// OSKREL_QUEUE_STALL_AT seconds after the first present, the process stalls for
// OSKREL_QUEUE_STALL_MS milliseconds (a loaded machine), and the display empties the queue
// meanwhile. From OSKREL_QUEUE_SETTLE seconds after the stall it counts presents and those that
// waited, asks the program to quit once it has counted OSKREL_QUEUE_COUNT (0: never), and at exit
// writes them to the file named by OSKREL_QUEUE_REPORT.
// The display keeps its own clock, which stops while the machine keeps the program from running:
// the time the process's threads spent ready to run but waiting for a CPU, as the kernel counts
// it, is taken out. Refreshes that would have passed then are the busy machine's doing, not the
// program's, and take no frame off the queue; the program's own sleeps still do.
#include "SDL.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// How long this process's threads have been ready to run but kept waiting for a CPU, in all: the
// second figure of each thread's /proc/self/task/TID/schedstat.
Clock::duration waitedForCpu() {
    unsigned long long total = 0;
    std::error_code unreadable;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", unreadable)) {
        std::ifstream stats(task.path() / "schedstat");
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (stats >> running >> waiting) {
            total += waiting;
        }
    }
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(total));
}

struct Display {
    Present realPresent = reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
    long depth = static_cast<long>(numberFrom("OSKREL_QUEUE_DEPTH", 3));
    Clock::duration stallAt = seconds(numberFrom("OSKREL_QUEUE_STALL_AT", 2));
    Clock::duration stall = seconds(numberFrom("OSKREL_QUEUE_STALL_MS", 300) / 1e3);
    Clock::duration settle = seconds(numberFrom("OSKREL_QUEUE_SETTLE", 2));
    long enough = static_cast<long>(numberFrom("OSKREL_QUEUE_COUNT", 0));

    // The display's clock: the time gone by, less what the machine kept the program waiting.
    Clock::duration paused{};
    Clock::duration waitedSoFar = waitedForCpu();
    Clock::time_point lastLook = Clock::now();

    bool started = false;
    Clock::time_point firstRefresh; // refresh k comes at firstRefresh + k * kRefresh, display time
    long refreshesShown = 0;        // refreshes gone by, each taking a frame if one was queued
    long queued = 0;
    bool stalled = false;
    Clock::time_point countFrom = Clock::time_point::max();

    long presents = 0; // since countFrom
    long waited = 0;
    Clock::time_point firstCounted, lastCounted;

    // The display's time now; the part of the time since the last look that some thread of the
    // program spent waiting for a CPU is the machine's, and stops the display's clock.
    Clock::time_point displayNow() {
        const Clock::time_point now = Clock::now();
        const Clock::duration heldUp = waitedForCpu();
        paused += std::clamp(heldUp - waitedSoFar, Clock::duration::zero(), now - lastLook);
        waitedSoFar = heldUp;
        lastLook = now;
        return now - paused;
    }

    long refreshesBy(Clock::time_point now) const { return (now - firstRefresh) / kRefresh; }

    // The display takes a frame at each refresh from the last look until `now`.
    void catchUp(Clock::time_point now) {
        const long refreshes = refreshesBy(now);
        queued = std::max(0L, queued - (refreshes - refreshesShown));
        refreshesShown = refreshes;
    }

    void present(SDL_Renderer *renderer) {
        realPresent(renderer);
        Clock::time_point now = displayNow();
        if (!started) {
            started = true;
            firstRefresh = now;
        }
        if (!stalled && now - firstRefresh >= stallAt) {
            stalled = true;
            std::this_thread::sleep_for(stall);
            now = displayNow();
            countFrom = now + settle;
        }
        catchUp(now);
        bool waits = false;
        if (queued >= depth) {
            // Full: the present returns when the next refresh takes a frame off, by the display's
            // clock, which may have stopped a while meanwhile.
            const Clock::time_point next = firstRefresh + (refreshesShown + 1) * kRefresh;
            while (now < next) {
                std::this_thread::sleep_until(next + paused);
                now = displayNow();
            }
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
            if (presents == enough) {
                SDL_Event quitRequest{};
                quitRequest.type = SDL_QUIT;
                SDL_PushEvent(&quitRequest);
            }
        }
    }

    ~Display() {
        const char *path = std::getenv("OSKREL_QUEUE_REPORT");
        FILE *out = path != nullptr ? std::fopen(path, "w") : stderr;
        if (out == nullptr) {
            return;
        }
        const double span = std::chrono::duration<double>(lastCounted - firstCounted).count();
        std::fprintf(out,
                     "queue_presents %ld queue_waited %ld queue_fps %.2f queue_paused_ms %.1f\n",
                     presents, waited,
                     presents > 1 && span > 0 ? static_cast<double>(presents - 1) / span : 0.0,
                     std::chrono::duration<double, std::milli>(paused).count());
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
