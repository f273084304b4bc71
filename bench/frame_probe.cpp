// Measures the unmodified program from inside its own process when preloaded into it: counts the
// frames it presents, asks it to quit after OSKREL_PROBE_FRAMES of them, notes its resident memory
// at frame OSKREL_PROBE_MARK and at the last frame, and at exit writes one line of figures to the
// file named by OSKREL_PROBE_REPORT (standard error when unset).
#include "SDL.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Present = void (*)(SDL_Renderer *);

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long residentKib() {
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long numberFrom(const char *variable) {
    const char *value = std::getenv(variable);
    return value != nullptr ? std::atol(value) : 0;
}

struct Probe {
    Present realPresent = nullptr;
    long frameLimit = 0;
    long markFrame = 0;
    long frames = 0;
    double startWall = 0;
    double firstWall = 0, firstCpu = 0; // when the first present returned
    double lastWall = 0, lastCpu = 0;   // when the latest present returned
    long markRss = 0;                   // KiB resident after frame markFrame
    long lastRss = 0;                   // KiB resident after the last frame

    Probe() {
        startWall = seconds(CLOCK_MONOTONIC);
        realPresent = reinterpret_cast<Present>(dlsym(RTLD_NEXT, "SDL_RenderPresent"));
        frameLimit = numberFrom("OSKREL_PROBE_FRAMES");
        markFrame = numberFrom("OSKREL_PROBE_MARK");
    }

    void presented() {
        ++frames;
        lastWall = seconds(CLOCK_MONOTONIC);
        lastCpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (frames == 1) {
            firstWall = lastWall;
            firstCpu = lastCpu;
        }
        if (frames == markFrame) {
            markRss = residentKib();
        }
        if (frames == frameLimit) {
            lastRss = residentKib();
            SDL_Event quitRequest{};
            quitRequest.type = SDL_QUIT;
            SDL_PushEvent(&quitRequest);
        }
    }

    ~Probe() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const char *path = std::getenv("OSKREL_PROBE_REPORT");
        FILE *out = path != nullptr ? std::fopen(path, "w") : stderr;
        if (out == nullptr) {
            return;
        }
        // Steady-state figures come from the frames after the first, so start-up is not in them.
        const long steady = frames - 1;
        std::fprintf(out,
                     "frames %ld first_frame_ms %.2f cpu_us_per_frame %.1f fps %.2f "
                     "peak_rss_kib %ld mark_rss_kib %ld last_rss_kib %ld\n",
                     frames, (firstWall - startWall) * 1e3,
                     steady > 0 ? (lastCpu - firstCpu) * 1e6 / static_cast<double>(steady) : 0.0,
                     steady > 0 ? static_cast<double>(steady) / (lastWall - firstWall) : 0.0,
                     usage.ru_maxrss, markRss, lastRss);
        if (out != stderr) {
            std::fclose(out);
        }
    }
};

Probe probe;

} // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    probe.realPresent(renderer);
    probe.presented();
}
