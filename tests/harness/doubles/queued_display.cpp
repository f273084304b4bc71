// A stand-in for a GPU's queue of frames, preloaded into the program over SDL's offscreen driver,
// whose own present never waits. It keeps a display, 60 Hz unless set otherwise, that takes one
// frame off its queue at every refresh; a present puts a frame on the queue, and waits for the
// next refresh only when the queue is full, as a swap chain in FIFO mode does (with a queue of one,
// as a compositor's frame callbacks do). Once, a while after the first present, the process stalls
// (a loaded machine), and the display empties the queue meanwhile; its refresh may change then
// too, as an output's mode does, and SDL may report the new rate or go on with the old one. From a
// while after that it counts presents and those that waited, asks the program to quit once it has
// counted enough, and at exit writes its report. Its settings and figures are named in
// instruments.h.
// The display keeps its own clock (harness/display_clock.h), which stops while the machine keeps
// the program from presenting: refreshes that would have passed then are the busy machine's doing,
// not the program's, and take no frame off the queue. A wait that the program's own schedule took
// up (it slept less) made nothing late, and stops nothing: the machine never makes a present look
// sooner than it came, so a program keeps on a busy or slow machine just the lead it has on a
// quiet one. The program's own sleeps always count: a present that didn't wait is the program's
// shortfall only where its own sleep was to end once the refresh that made room had come (the frame
// probe says when it asked to wake; a busy machine may wake it later); the others are left out of
// the share that waited.
#include "harness/code_ranges.h"
#include "harness/cpu_wait.h"
#include "harness/display_clock.h"
#include "harness/instruments.h"
#include "harness/pace.h"
#include "harness/stand_in.h"
#include "harness/statistics.h"

#include "SDL.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double numberFrom(const char *variable, double fallback) {
    const char *value = std::getenv(variable);
    return value != nullptr ? std::atof(value) : fallback;
}

Clock::duration seconds(double count) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count));
}

// The time now, and how long the program's threads have been ready to run but kept waiting for a
// CPU, and have run on one, all together.
ProgramReading readProgram() {
    timespec ran{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ran);
    return {Clock::now(), seconds(processWaitedForCpu(getpid())),
            std::chrono::seconds(ran.tv_sec) + std::chrono::nanoseconds(ran.tv_nsec)};
}

Clock::duration intervalOf(double hz) {
    return seconds(1 / hz);
}

struct Display {
    decltype(&SDL_RenderPresent) realPresent =
        nextDefinition<decltype(&SDL_RenderPresent)>("SDL_RenderPresent");
    long depth = static_cast<long>(numberFrom(kQueueDepth, 3));
    double refreshRate = numberFrom(kQueueRefreshHz, kRefreshRate);
    double newRefreshRate = numberFrom(kQueueNewRefreshHz, refreshRate);
    double reportedRate = refreshRate; // what SDL says of the display's refresh
    bool reportsChange = numberFrom(kQueueReportsChange, 0) == 1;
    Clock::duration stallAt = seconds(numberFrom(kQueueStallAt, 2));
    Clock::duration stall = seconds(numberFrom(kQueueStallMs, 300) / 1e3);
    Clock::duration settle = seconds(numberFrom(kQueueSettle, 2));
    long enough = static_cast<long>(numberFrom(kQueueCount, 0));

    // The display's clock: the time gone by, less what the machine kept the program waiting.
    DisplayClock clock{intervalOf(refreshRate), readProgram()};

    bool started = false;
    Clock::time_point firstPresent;
    Clock::time_point nextRefresh; // by the display's clock; each takes a frame if one is queued
    long queued = 0;
    bool stalled = false;
    Clock::time_point countFrom = Clock::time_point::max();

    long presents = 0; // since countFrom
    long waited = 0;
    long lateByTheMachine = 0; // of those that didn't wait, the ones no sleep of its own made late
    // When the program's latest sleep of its own was to end, as the frame probe tells it; without
    // the probe, every present that doesn't wait counts against the program.
    ProgramSleptUntil programSleptUntil =
        reinterpret_cast<ProgramSleptUntil>(dlsym(RTLD_DEFAULT, kProgramSleptUntilFunction));
    Clock::time_point firstCounted, lastCounted;

    // The display takes a frame at each refresh from the last look until `now`.
    void catchUp(Clock::time_point now) {
        while (nextRefresh <= now) {
            queued = std::max(0L, queued - 1);
            nextRefresh += clock.interval();
        }
    }

    void present(SDL_Renderer *renderer) {
        realPresent(renderer);
        Clock::time_point now = clock.now(readProgram());
        const double sleptUntil = programSleptUntil != nullptr ? programSleptUntil() : 0;
        if (!started) {
            started = true;
            firstPresent = now;
            nextRefresh = now + clock.interval();
        }
        if (!stalled && now - firstPresent >= stallAt) {
            stalled = true;
            std::this_thread::sleep_for(stall);
            now = clock.now(readProgram());
            catchUp(now);
            clock.setInterval(intervalOf(newRefreshRate));
            if (reportsChange) {
                reportedRate = newRefreshRate;
            }
            countFrom = now + settle;
        }
        catchUp(now);
        // Where it won't wait: whether the program's own sleep was to end only once the refresh
        // that made room had come (a schedule with no lead), by the display's clock; if not, the
        // machine made it late.
        const Clock::time_point askedShown =
            Clock::time_point(seconds(sleptUntil)) - clock.paused();
        const bool sleptPastTheRefresh =
            programSleptUntil == nullptr ||
            (sleptUntil > 0 && askedShown >= nextRefresh - clock.interval());
        bool waits = false;
        if (queued >= depth) {
            // Full: the present returns when the next refresh takes a frame off.
            now = clock.waitUntil(
                nextRefresh, [](Clock::time_point until) { std::this_thread::sleep_until(until); },
                readProgram);
            catchUp(now);
            waits = true;
        }
        ++queued;
        clock.returned(now, readProgram());
        if (now >= countFrom) {
            if (presents == 0) {
                firstCounted = now;
            }
            ++presents;
            waited += waits ? 1 : 0;
            lateByTheMachine += !waits && !sleptPastTheRefresh ? 1 : 0;
            lastCounted = now;
            if (presents == enough) {
                requestQuit();
            }
        }
    }

    ~Display() {
        const char *path = std::getenv(kQueueReport);
        FILE *out = path != nullptr ? std::fopen(path, "w") : stderr;
        if (out == nullptr) {
            return;
        }
        const double span = std::chrono::duration<double>(lastCounted - firstCounted).count();
        const long judged = presents - lateByTheMachine;
        std::fprintf(out, "%s %ld %s %ld %s %ld %s %.3f %s %.2f %s %.1f\n", kQueuePresents,
                     presents, kQueueWaited, waited, kQueueLateByTheMachine, lateByTheMachine,
                     kQueueWaitedShare,
                     judged > 0 ? static_cast<double>(waited) / static_cast<double>(judged) : 0.0,
                     kQueueFps, presentsASecond(presents, span), kQueuePausedMs,
                     std::chrono::duration<double, std::milli>(clock.paused()).count());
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

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): SDL's own names
extern "C" int SDL_GetCurrentDisplayMode(int displayIndex, SDL_DisplayMode *mode) {
    return currentDisplayModeAt(static_cast<int>(std::lround(display.reportedRate)), displayIndex,
                                mode);
}
