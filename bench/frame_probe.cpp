// Measures the unmodified program from inside its own process when preloaded into it: counts the
// frames it presents and those after which it slept in its own code, times the intervals between
// presents and how long the program slept before each, finds the busiest second and the frames
// that a sleep of the program's held back from a refresh of an OSKREL_PROBE_REFRESH_HZ display
// (60 Hz when unset), notes the flags of the renderer it presents with, asks it to quit after
// OSKREL_PROBE_FRAMES frames or OSKREL_PROBE_SECONDS seconds from the first, notes its resident
// memory at frame OSKREL_PROBE_MARK or OSKREL_PROBE_MARK_SECONDS seconds from the first, and at the
// last frame, and at exit writes one line of figures to the file named by OSKREL_PROBE_REPORT
// (standard error when unset). Where OSKREL_PROBE_FRAME_LOG names a file, it also writes there one
// line a frame: when its present returned (CLOCK_MONOTONIC seconds), the end points of the first
// line drawn in it, when the program called its present, how long the program slept before
// (seconds), when it asked that sleep to end and when it woke. Where OSKREL_PROBE_COUNTER names a
// file, the count of frames presented so far is kept in it as the frames go, one native long
// that another process can map and read.
#include "executable_code.h"

#include "SDL.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Present = void (*)(SDL_Renderer *);
using Sleep = int (*)(const timespec *, timespec *);

// Intervals kept for the median, and frames for the log: over eighteen minutes at 60 frames a
// second. Static, so the probe allocates nothing in the program it measures.
constexpr long kMaxIntervals = 1L << 16;
double intervals[kMaxIntervals]; // seconds from one present's return to the next's
struct LoggedFrame {
    double called = 0;     // when the program called the present, CLOCK_MONOTONIC seconds
    double presented = 0;  // when the present returned
    double slept = 0;      // seconds the program slept in its own code since the present before
    double sleepUntil = 0; // when the program asked that sleep to end, if it slept
    double woke = 0;       // when it did end
    int firstLine[4] = {};
};
LoggedFrame frameLog[kMaxIntervals];

using DrawLine = int (*)(SDL_Renderer *, int, int, int, int);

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

// Whether `address` lies in the executable's own code: the program's loop, not SDL or the driver.
bool inProgramCode(const void *address) {
    static const ExecutableCode code = findExecutableCode();
    return code.contains(address);
}

template <class Function> Function real(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Probe {
    Present realPresent = nullptr;
    Sleep realSleep = nullptr;
    DrawLine realDrawLine = nullptr;
    bool lineSeen = false; // in the frame being drawn
    long frameLimit = 0;
    long markFrame = 0;
    double secondsLimit = 0;
    double markSeconds = 0;
    double refreshRate = 60; // Hz, of the display; Xvfb and the offscreen driver report none
    long frames = 0;
    long sleeps = 0;     // presents after which the program itself slept, up to the last
    double sleeping = 0; // seconds the program slept since the latest present
    double sleepUntil = 0, woke = 0; // of its latest sleep since then
    double startWall = 0;
    double firstWall = 0, firstCpu = 0; // when the first present returned
    double lastWall = 0, lastCpu = 0;   // when the latest present returned
    long markRss = 0;                   // KiB resident after frame markFrame
    long lastRss = 0;                   // KiB resident after the last frame
    Uint32 rendererFlags = 0;           // SDL_RENDERER_SOFTWARE and the rest
    long *liveCount = nullptr;          // frames so far, in the counter file's mapping

    Probe() {
        startWall = seconds(CLOCK_MONOTONIC);
        realPresent = real<Present>("SDL_RenderPresent");
        realSleep = real<Sleep>("nanosleep");
        realDrawLine = real<DrawLine>("SDL_RenderDrawLine");
        frameLimit = numberFrom("OSKREL_PROBE_FRAMES");
        markFrame = numberFrom("OSKREL_PROBE_MARK");
        secondsLimit = static_cast<double>(numberFrom("OSKREL_PROBE_SECONDS"));
        markSeconds = static_cast<double>(numberFrom("OSKREL_PROBE_MARK_SECONDS"));
        if (const long rate = numberFrom("OSKREL_PROBE_REFRESH_HZ"); rate > 0) {
            refreshRate = static_cast<double>(rate);
        }
        mapCounter();
    }

    void mapCounter() {
        const char *path = std::getenv("OSKREL_PROBE_COUNTER");
        const int file = path != nullptr ? open(path, O_RDWR | O_CREAT, 0600) : -1;
        if (file < 0) {
            return;
        }
        if (ftruncate(file, sizeof(long)) == 0) {
            void *mapped = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
            liveCount = mapped != MAP_FAILED ? static_cast<long *>(mapped) : nullptr;
        }
        close(file);
    }

    void calling() {
        if (frames < kMaxIntervals) {
            frameLog[frames].called = seconds(CLOCK_MONOTONIC);
        }
    }

    void presented(SDL_Renderer *renderer) {
        ++frames;
        if (liveCount != nullptr) {
            __atomic_store_n(liveCount, frames, __ATOMIC_RELEASE);
        }
        if (sleeping > 0) {
            ++sleeps;
        }
        const double now = seconds(CLOCK_MONOTONIC);
        if (frames > 1 && frames - 2 < kMaxIntervals) {
            intervals[frames - 2] = now - lastWall;
        }
        if (frames - 1 < kMaxIntervals) {
            frameLog[frames - 1].presented = now;
            frameLog[frames - 1].slept = sleeping;
            frameLog[frames - 1].sleepUntil = sleepUntil;
            frameLog[frames - 1].woke = woke;
        }
        sleeping = sleepUntil = woke = 0;
        lineSeen = false;
        lastWall = now;
        lastCpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (frames == 1) {
            firstWall = lastWall;
            firstCpu = lastCpu;
            SDL_RendererInfo info{};
            if (SDL_GetRendererInfo(renderer, &info) == 0) {
                rendererFlags = info.flags;
            }
        }
        const double running = lastWall - firstWall;
        if (frames == markFrame || (markSeconds > 0 && markRss == 0 && running >= markSeconds)) {
            markRss = residentKib();
        }
        if (frames == frameLimit || (secondsLimit > 0 && lastRss == 0 && running >= secondsLimit)) {
            lastRss = residentKib();
            SDL_Event quitRequest{};
            quitRequest.type = SDL_QUIT;
            SDL_PushEvent(&quitRequest);
        }
    }

    void drawing(int x1, int y1, int x2, int y2) {
        if (!lineSeen && frames < kMaxIntervals) {
            lineSeen = true;
            LoggedFrame &frame = frameLog[frames]; // the frame being drawn, presented next
            frame.firstLine[0] = x1;
            frame.firstLine[1] = y1;
            frame.firstLine[2] = x2;
            frame.firstLine[3] = y2;
        }
    }

    void writeFrameLog() const {
        const char *path = std::getenv("OSKREL_PROBE_FRAME_LOG");
        FILE *log = path != nullptr ? std::fopen(path, "w") : nullptr;
        if (log == nullptr) {
            return;
        }
        for (long i = 0; i < std::min(frames, kMaxIntervals); ++i) {
            const LoggedFrame &frame = frameLog[i];
            std::fprintf(log, "%.6f %d %d %d %d %.6f %.6f %.6f %.6f\n", frame.presented,
                         frame.firstLine[0], frame.firstLine[1], frame.firstLine[2],
                         frame.firstLine[3], frame.called, frame.slept, frame.sleepUntil,
                         frame.woke);
        }
        std::fclose(log);
    }

    long loggedFrames() const { return std::min(frames, kMaxIntervals); }
    long intervalCount() const { return std::min(frames - 1, kMaxIntervals); }

    // The middle interval between presents, in seconds: the pace, whatever a stall or two did.
    double medianInterval() const {
        const long count = intervalCount();
        if (count <= 0) {
            return 0;
        }
        double *middle = intervals + count / 2;
        std::nth_element(intervals, middle, intervals + count);
        return *middle;
    }

    // The most presents that returned within any one second (a window sliding over them, the
    // start counted and the end not), and the shortest gap between two.
    long busiestSecond() const {
        long most = 0;
        long end = 0;
        for (long begin = 0; begin < loggedFrames(); ++begin) {
            while (end < loggedFrames() &&
                   frameLog[end].presented < frameLog[begin].presented + 1.0) {
                ++end;
            }
            most = std::max(most, end - begin);
        }
        return most;
    }

    double shortestGap() const {
        const long count = intervalCount();
        return count > 0 ? *std::min_element(intervals, intervals + count) : 0;
    }

    // How long frame i took from its start (when the loop woke, or else when the present before
    // returned) to its present's call.
    static double workOf(long i) {
        const LoggedFrame &frame = frameLog[i];
        return frame.called - (frame.slept > 0 ? frame.woke : frameLog[i - 1].presented);
    }

    // Frames that a sleep of the program's made miss the refresh after the present before them:
    // where the sleep was asked to end, the frame's own work from there reached past that refresh,
    // though the frame took no longer than the one before it. A machine that wakes the program
    // late, or a frame slower than the last, is not the sleep's doing. Meaningful where presents
    // wait for the display.
    long heldBack(double refresh) const {
        long count = 0;
        for (long i = 2; i < loggedFrames(); ++i) {
            const LoggedFrame &frame = frameLog[i];
            if (frame.slept > 0) {
                const double work = workOf(i);
                const bool late = frame.sleepUntil + work >= frameLog[i - 1].presented + refresh;
                count += late && work <= workOf(i - 1) ? 1 : 0;
            }
        }
        return count;
    }

    ~Probe() {
        writeFrameLog();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const char *path = std::getenv("OSKREL_PROBE_REPORT");
        FILE *out = path != nullptr ? std::fopen(path, "w") : stderr;
        if (out == nullptr) {
            return;
        }
        // Steady-state figures come from the frames after the first, so start-up is not in them.
        const long steady = frames - 1;
        const double wall = lastWall - firstWall;
        const double cpu = lastCpu - firstCpu;
        const double median = medianInterval();
        std::fprintf(out,
                     "frames %ld sleeps %ld first_frame_ms %.2f elapsed_s %.4f "
                     "cpu_us_per_frame %.1f cpu_share %.4f fps %.2f median_interval_ms %.3f "
                     "busiest_second %ld shortest_gap_ms %.3f held_back %ld "
                     "software_renderer %d peak_rss_kib %ld mark_rss_kib %ld last_rss_kib %ld\n",
                     frames, sleeps, (firstWall - startWall) * 1e3, wall,
                     steady > 0 ? cpu * 1e6 / static_cast<double>(steady) : 0.0,
                     wall > 0 ? cpu / wall : 0.0,
                     steady > 0 ? static_cast<double>(steady) / wall : 0.0, median * 1e3,
                     busiestSecond(), shortestGap() * 1e3, heldBack(1.0 / refreshRate),
                     (rendererFlags & SDL_RENDERER_SOFTWARE) != 0 ? 1 : 0, usage.ru_maxrss, markRss,
                     lastRss);
        if (out != stderr) {
            std::fclose(out);
        }
    }
};

Probe probe;

} // namespace

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    probe.calling();
    probe.realPresent(renderer);
    probe.presented(renderer);
}

extern "C" int SDL_RenderDrawLine(SDL_Renderer *renderer, int x1, int y1, int x2, int y2) {
    probe.drawing(x1, y1, x2, y2);
    return probe.realDrawLine(renderer, x1, y1, x2, y2);
}

// The program's sleeps come here from its own code; SDL's present sleeps too where it stands in
// for a refresh it can't wait for, and so do the driver's threads, and those are not counted.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc names them otherwise
extern "C" int nanosleep(const timespec *duration, timespec *remaining) {
    if (probe.frames == 0 || probe.lastRss != 0 || !inProgramCode(__builtin_return_address(0))) {
        return probe.realSleep(duration, remaining);
    }
    const double from = seconds(CLOCK_MONOTONIC);
    probe.sleepUntil = from + static_cast<double>(duration->tv_sec) +
                       static_cast<double>(duration->tv_nsec) * 1e-9;
    const int result = probe.realSleep(duration, remaining);
    probe.woke = seconds(CLOCK_MONOTONIC);
    probe.sleeping += probe.woke - from;
    return result;
}
