// The frame probe: preloaded into the unmodified program, it measures it from inside its own
// process. It counts the frames the program presents and those after which it slept in its own
// code, times the presents, notes the renderer, the resident memory, the first line of each frame,
// the refresh SDL reports, and what the program did once SDL handed it a request to quit (its
// frames after it, and its own time to its exit, apart from the machine's), asks the
// program to quit after a set number of frames or seconds, and at exit writes its report and frame
// log. Its settings, figures and columns are named in instruments.h, the keys in keys.h.
#include "harness/code_ranges.h"
#include "harness/cpu_wait.h"
#include "harness/frame_time.h"
#include "harness/held_back.h"
#include "harness/instruments.h"
#include "harness/keys.h"
#include "harness/pace.h"
#include "harness/stand_in.h"
#include "harness/statistics.h"

#include "SDL.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Frames kept for the log and the figures: over eighteen minutes at 60 frames a second. Static,
// so the probe allocates nothing in the program it measures.
constexpr long kMaxFrames = 1L << 16;
double intervals[kMaxFrames];  // seconds from one present's return to the next's
double frameParts[kMaxFrames]; // room for a figure of every frame, while a median is taken
LoggedFrame frameLog[kMaxFrames];

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// KiB of private memory the process has mapped to write in, resident or not.
long dataKib() {
    long kib = 0;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, status) != nullptr &&
               std::sscanf(line, "VmData: %ld", &kib) != 1) {
        }
        std::fclose(status);
    }
    return kib;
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

long setting(const char *variable) {
    const char *value = std::getenv(variable);
    return value != nullptr ? std::atol(value) : 0;
}

// The figures each thread had as it ended, taken by the thread itself in its last moment: they
// leave /proc with it, and a wait for a CPU is added to them only once the thread runs again, so
// the last wait of a starved thread, often its longest, shows only then. (SDL's ALSA hotplug
// thread runs at nice 19: on a busy machine it waits seconds for a CPU to end its last look at
// the devices, and the program's quit waits for it.) Threads the program starts are wrapped to
// take them (pthread_create, below); static, so that nothing is allocated.
class EndedThreads {
  public:
    void note(int thread, const CpuTimes &times) {
        pthread_mutex_lock(&lock_);
        if (count_ < kMostThreads) {
            ended_[count_++] = {thread, times};
        }
        pthread_mutex_unlock(&lock_);
    }
    int count() {
        pthread_mutex_lock(&lock_);
        const int ended = count_;
        pthread_mutex_unlock(&lock_);
        return ended;
    }
    // Each thread that ended from the `from`th on: `each(thread, times)`.
    template <class Each> void since(int from, const Each &each) {
        pthread_mutex_lock(&lock_);
        for (int i = from; i < count_; ++i) {
            each(ended_[i].thread, ended_[i].times);
        }
        pthread_mutex_unlock(&lock_);
    }

  private:
    static constexpr int kMostThreads = 1024;
    struct Ended {
        int thread = 0;
        CpuTimes times;
    };
    Ended ended_[kMostThreads]{};
    int count_ = 0;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
};

EndedThreads endedThreads;

// The program's threads' waits for a CPU and for the disk from its quit to its exit, all together,
// those of the threads that end meanwhile too, whose figures leave /proc with them: looked at every
// 20 ms from the quit by a thread of the probe's own, once more at the exit, and taken from each
// thread that ended meanwhile as it ended. The thread is made
// early and has looked once already, so that on a busy or emulated machine it is ready when the
// quit comes (it waits for it taking no CPU), and ends at the exit, leaving nothing behind.
class ThreadWaits {
  public:
    void prepare() { made_ = pthread_create(&watcher_, nullptr, &ThreadWaits::watch, this) == 0; }

    void start() {
        pthread_mutex_lock(&lock_);
        endedBefore_ = endedThreads.count();
        look();
        machineAtStart_ = machineWaited();
        started_ = true;
        pthread_cond_signal(&wake_);
        pthread_mutex_unlock(&lock_);
    }

    // Seconds, since start() (0 where it never started); the watching ends.
    CpuTimes sinceStart() {
        pthread_mutex_lock(&lock_);
        stopped_ = true;
        look();
        // A thread that ended since: its own last figures, taken as it ended.
        endedThreads.since(endedBefore_, [&](int thread, const CpuTimes &times) {
            int i = 0;
            while (i < count_ && seen_[i].thread != thread) {
                ++i;
            }
            if (i == count_ && count_ < kMostThreads) {
                seen_[count_++] = {thread, CpuTimes{}, times};
            } else if (i < count_) {
                seen_[i].last = times;
            }
        });
        CpuTimes waited;
        for (int i = 0; i < count_; ++i) {
            waited.waited += seen_[i].last.waited - seen_[i].first.waited;
            waited.onDisk += seen_[i].last.onDisk - seen_[i].first.onDisk;
        }
        if (started_) {
            waited.waited += machineWaited() - machineAtStart_; // the whole process's, once
        }
        pthread_cond_signal(&wake_);
        pthread_mutex_unlock(&lock_);
        if (made_) {
            pthread_join(watcher_, nullptr);
            made_ = false;
        }
        return waited;
    }

  private:
    static void *watch(void *self) {
        auto &waits = *static_cast<ThreadWaits *>(self);
        forEachThread(getpid(), [](int, const CpuTimes &) {}); // a first look, as a rehearsal
        pthread_mutex_lock(&waits.lock_);
        while (!waits.started_ && !waits.stopped_) {
            pthread_cond_wait(&waits.wake_, &waits.lock_);
        }
        while (!waits.stopped_) {
            timespec next{};
            clock_gettime(CLOCK_REALTIME, &next); // the condition's clock
            next.tv_nsec += 20'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            pthread_cond_timedwait(&waits.wake_, &waits.lock_, &next);
            if (!waits.stopped_) {
                waits.look();
            }
        }
        pthread_mutex_unlock(&waits.lock_);
        return nullptr;
    }

    // Each thread's figure now, one first seen starting from the wait it had at start() (or 0,
    // for one begun since).
    void look() {
        const bool first = count_ == 0;
        forEachThread(getpid(), [&](int thread, CpuTimes times) {
            const std::string stat = "/proc/self/task/" + std::to_string(thread) + "/stat";
            times.onDisk = diskWaitInStat(stat.c_str());
            int i = 0;
            while (i < count_ && seen_[i].thread != thread) {
                ++i;
            }
            if (i == count_ && count_ < kMostThreads) {
                seen_[count_++] = {thread, first ? times : CpuTimes{}, times};
            } else if (i < count_) {
                seen_[i].last = times;
            }
        });
    }

    static constexpr int kMostThreads = 256;
    struct Seen {
        int thread = 0;
        CpuTimes first, last;
    };
    Seen seen_[kMostThreads]{};
    int count_ = 0;
    pthread_t watcher_{};
    bool made_ = false;
    bool started_ = false, stopped_ = false;
    int endedBefore_ = 0;       // threads that had ended by start()
    double machineAtStart_ = 0; // the machine's wait at start(), in a virtual machine
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER; // at the quit, and at the exit
};

ThreadWaits threadWaits;

struct Probe {
    decltype(&SDL_RenderPresent) realPresent =
        nextDefinition<decltype(&SDL_RenderPresent)>("SDL_RenderPresent");
    decltype(&SDL_RenderDrawLine) realDrawLine =
        nextDefinition<decltype(&SDL_RenderDrawLine)>("SDL_RenderDrawLine");
    decltype(&nanosleep) realSleep = nextDefinition<decltype(&nanosleep)>("nanosleep");
    decltype(&SDL_PollEvent) realPoll = nextDefinition<decltype(&SDL_PollEvent)>("SDL_PollEvent");
    decltype(&SDL_WaitEvent) realWait = nextDefinition<decltype(&SDL_WaitEvent)>("SDL_WaitEvent");
    bool lineSeen = false; // in the frame being drawn
    long frameLimit = setting(kProbeFrames);
    long markFrame = setting(kProbeMark);
    double secondsLimit = static_cast<double>(setting(kProbeSeconds));
    double markSeconds = static_cast<double>(setting(kProbeMarkSeconds));
    long frames = 0;
    long sleeps = 0;     // presents after which the program itself slept, up to the last
    double sleeping = 0; // seconds the program slept since the latest present
    double sleepUntil = 0, woke = 0; // of its latest sleep since then
    double startWall = seconds(CLOCK_MONOTONIC);
    double firstWall = 0, firstCpu = 0;  // when the first present returned
    double lastWall = 0, lastCpu = 0;    // when the latest present returned
    long markRss = 0;                    // KiB resident at the mark
    long lastRss = 0;                    // KiB resident when the program was asked to quit
    long markData = 0, lastData = 0;     // and KiB mapped to write in (dataKib), then
    Uint32 rendererFlags = 0;            // SDL_RENDERER_SOFTWARE and the rest
    long framesAtQuit = -1;              // presented when SDL handed the program a quit request
    double quitWall = 0, quitWaited = 0; // then, and its thread's wait for a CPU by then
    double quitRan = 0;                  // and its threads' time on a CPU
    double quitPeersBusy = 0;            // and the desktop's processes' running and waiting
    double quitSlept = 0;                // since then, in the program's own code
    long framesToldHidden = 0;           // presented while told the window is hidden
    bool toldHidden = false;
    LiveCounts *live = nullptr; // the counter file's mapping

    // What SDL says of the refresh of the display the window is on, as the program may ask it.
    static int reportedRefresh(SDL_Renderer *renderer) {
        SDL_DisplayMode mode{};
        const int display = SDL_GetWindowDisplayIndex(SDL_RenderGetWindow(renderer));
        return display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate
                                                                              : 0;
    }

    // Made at the first present, not at load: a wrapper the program is started through (setpriv,
    // valgrind) loads the probe too, and may run as another user.
    void mapCounter() {
        const char *path = std::getenv(kProbeCounter);
        const int file = path != nullptr ? open(path, O_RDWR | O_CREAT, 0600) : -1;
        if (file < 0) {
            return;
        }
        if (ftruncate(file, sizeof(LiveCounts)) == 0) {
            void *mapped =
                mmap(nullptr, sizeof(LiveCounts), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
            live = mapped != MAP_FAILED ? static_cast<LiveCounts *>(mapped) : nullptr;
        }
        close(file);
        if (live != nullptr) {
            const char *driver = SDL_GetCurrentVideoDriver();
            std::snprintf(live->videoDriver, sizeof live->videoDriver, "%s",
                          driver != nullptr ? driver : "");
        }
        publish();
    }

    void publish() const {
        if (live != nullptr) {
            __atomic_store_n(&live->toldHidden, toldHidden ? 1L : 0L, __ATOMIC_RELEASE);
            __atomic_store_n(&live->frames, frames, __ATOMIC_RELEASE);
        }
    }

    int presenterStats = -1; // the schedstat of the thread that presents, held open

    void calling() {
        if (presenterStats < 0) {
            presenterStats = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        }
        if (frames < kMaxFrames) {
            LoggedFrame &frame = frameLog[frames];
            const CpuTimes times = timesInOpenSchedstat(presenterStats);
            frame.calledRan = times.ran;
            frame.calledWaited = times.waited;
            frame.called = seconds(CLOCK_MONOTONIC);
        }
    }

    void presented(SDL_Renderer *renderer) {
        ++frames;
        if (sleeping > 0) {
            ++sleeps;
        }
        const double now = seconds(CLOCK_MONOTONIC);
        const CpuTimes times = timesInOpenSchedstat(presenterStats);
        if (frames > 1 && frames - 2 < kMaxFrames) {
            intervals[frames - 2] = now - lastWall;
        }
        if (frames - 1 < kMaxFrames) {
            LoggedFrame &frame = frameLog[frames - 1];
            frame.presented = now;
            frame.slept = sleeping;
            frame.sleepUntil = sleepUntil;
            frame.woke = woke;
            frame.reportedHz = reportedRefresh(renderer);
            frame.presentedRan = times.ran;
            frame.presentedWaited = times.waited;
        }
        sleeping = sleepUntil = woke = 0;
        lineSeen = false;
        lastWall = now;
        lastCpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
        if (frames == 1) {
            mapCounter();
            threadWaits.prepare();
            firstWall = lastWall;
            firstCpu = lastCpu;
            SDL_RendererInfo info{};
            if (SDL_GetRendererInfo(renderer, &info) == 0) {
                rendererFlags = info.flags;
            }
        }
        framesToldHidden += toldHidden ? 1 : 0;
        publish();
        const double running = lastWall - firstWall;
        if (frames == markFrame || (markSeconds > 0 && markRss == 0 && running >= markSeconds)) {
            markRss = residentKib();
            markData = dataKib();
        }
        if (frames == frameLimit || (secondsLimit > 0 && lastRss == 0 && running >= secondsLimit)) {
            lastRss = residentKib();
            lastData = dataKib();
            requestQuit();
        }
    }

    void taking(const SDL_Event &taken) {
        const bool quitKey = taken.type == SDL_KEYDOWN && quitsTheProgram(taken.key.keysym.sym) &&
                             taken.key.repeat == 0;
        if ((taken.type == SDL_QUIT || quitKey) && framesAtQuit < 0) {
            framesAtQuit = frames;
            quitWall = seconds(CLOCK_MONOTONIC);
            quitWaited = threadWaitedForCpu();
            quitRan = seconds(CLOCK_PROCESS_CPUTIME_ID);
            threadWaits.start();
            quitPeersBusy = peersBusy();
        }
        if (taken.type == SDL_WINDOWEVENT) {
            const Uint8 change = taken.window.event;
            if (change == SDL_WINDOWEVENT_HIDDEN || change == SDL_WINDOWEVENT_MINIMIZED) {
                toldHidden = true;
            } else if (change == SDL_WINDOWEVENT_SHOWN || change == SDL_WINDOWEVENT_RESTORED) {
                toldHidden = false;
            }
            publish();
        }
    }

    // How long the desktop's processes have run and waited for a CPU so far, all together; the
    // program itself may be among what they started, and is left out.
    static double peersBusy() {
        const char *peers = std::getenv(kProbePeers);
        double busy = 0;
        for (char *next = nullptr; peers != nullptr && *peers != '\0'; peers = next) {
            const long pid = std::strtol(peers, &next, 10);
            if (next == peers) {
                break;
            }
            const CpuTimes times = processTreeCpuTimes(static_cast<int>(pid), getpid());
            busy += times.ran + times.waited;
            next += *next == ',' ? 1 : 0;
        }
        return busy;
    }

    // A sleep of the program's own code, from `from` to `woke`, asked to last until `asked`.
    void slept(double from, double asked, double wokeAt) {
        if (framesAtQuit >= 0) {
            quitSlept += wokeAt - from;
        } else if (lastRss == 0) {
            sleepUntil = asked;
            woke = wokeAt;
            sleeping += wokeAt - from;
        }
    }

    void drawing(int x1, int y1, int x2, int y2) {
        if (!lineSeen && frames < kMaxFrames) {
            lineSeen = true;
            LoggedFrame &frame = frameLog[frames]; // the frame being drawn, presented next
            frame.firstLine[0] = x1;
            frame.firstLine[1] = y1;
            frame.firstLine[2] = x2;
            frame.firstLine[3] = y2;
        }
    }

    long loggedFrames() const { return std::min(frames, kMaxFrames); }
    long intervalCount() const { return std::min(frames - 1, kMaxFrames); }

    void writeFrameLog() const {
        const char *path = std::getenv(kProbeFrameLog);
        FILE *log = path != nullptr ? std::fopen(path, "w") : nullptr;
        if (log == nullptr) {
            return;
        }
        for (const FrameLogColumn &column : kFrameLogColumns) {
            std::fprintf(log, "%s%s", column.name,
                         &column != std::end(kFrameLogColumns) - 1 ? " " : "\n");
        }
        for (long i = 0; i < loggedFrames(); ++i) {
            for (const FrameLogColumn &column : kFrameLogColumns) {
                std::fprintf(log, "%.*f%s", column.decimals, column.read(frameLog[i]),
                             &column != std::end(kFrameLogColumns) - 1 ? " " : "\n");
            }
        }
        std::fclose(log);
    }

    // The middle interval between presents, in seconds: the pace, whatever a stall or two did.
    double medianInterval() const {
        return medianOf(intervals, intervals + std::max(intervalCount(), 0L));
    }

    // The most presents that returned within any one second (a window sliding over them, the
    // start counted and the end not).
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

    // From one present's return to the next but one's, at the shortest: two frames that went out
    // one straight after the other, and then a third as soon again, would be a burst.
    double shortestTwoIntervals() const {
        double shortest = 0;
        for (long i = 2; i < loggedFrames(); ++i) {
            const double span = frameLog[i].presented - frameLog[i - 2].presented;
            shortest = i == 2 ? span : std::min(shortest, span);
        }
        return shortest;
    }

    long heldBackFrames() const { return heldBack(frameLog, 2, loggedFrames()); }

    FrameTimes frameTimes() const { return frameTimesOf(frameLog, 1, loggedFrames(), frameParts); }

    // What the program ended with: the moment of its exit and its thread's figures then.
    struct Exit {
        double wall = seconds(CLOCK_MONOTONIC);
        double waited = threadWaitedForCpu();
        double ran = seconds(CLOCK_PROCESS_CPUTIME_ID);
        CpuTimes threadsWaited = threadWaits.sinceStart(); // 0 where it never started
        double peersBusy = Probe::peersBusy();
        rusage usage = [] {
            rusage taken{};
            getrusage(RUSAGE_SELF, &taken);
            return taken;
        }();
    };

    // The figure's value at `exit`, as kFigures means it.
    double valueOf(Figure figure, const Exit &exit) const {
        // Steady-state figures come from the frames after the first, so start-up is not in them.
        const long steady = frames - 1;
        const double wall = lastWall - firstWall;
        const double cpu = lastCpu - firstCpu;
        const bool quitTaken = framesAtQuit >= 0;
        const double quitToExit = (exit.wall - quitWall) * 1e3;
        const double quitWaitedMs = (exit.waited - quitWaited) * 1e3;
        switch (figure) {
        case Figure::Frames:
            return static_cast<double>(frames);
        case Figure::Sleeps:
            return static_cast<double>(sleeps);
        case Figure::FirstFrameMs:
            return (firstWall - startWall) * 1e3;
        case Figure::StartCpuMs:
            return firstCpu * 1e3;
        case Figure::ElapsedS:
            return wall;
        case Figure::CpuUsPerFrame:
            return steady > 0 ? cpu * 1e6 / static_cast<double>(steady) : 0.0;
        case Figure::CpuShare:
            return wall > 0 ? cpu / wall : 0.0;
        case Figure::Fps:
            return presentsASecond(frames, wall);
        case Figure::MedianIntervalMs:
            return medianInterval() * 1e3;
        case Figure::BusiestSecond:
            return static_cast<double>(busiestSecond());
        case Figure::ShortestGapMs:
            return shortestGap() * 1e3;
        case Figure::ShortestTwoIntervalsMs:
            return shortestTwoIntervals() * 1e3;
        case Figure::HeldBack:
            return static_cast<double>(heldBackFrames());
        case Figure::OwnMs:
            return frameTimes().own * 1e3;
        case Figure::RanMs:
            return frameTimes().ran * 1e3;
        case Figure::SleptOrWaitedMs:
            return frameTimes().sleptOrWaited * 1e3;
        case Figure::WaitedForCpuMs:
            return frameTimes().waitedForCpu * 1e3;
        case Figure::DisplayMs:
            return frameTimes().display * 1e3;
        case Figure::SoftwareRenderer:
            return (rendererFlags & SDL_RENDERER_SOFTWARE) != 0 ? 1.0 : 0.0;
        case Figure::FramesAfterQuit:
            return quitTaken ? static_cast<double>(frames - framesAtQuit) : -1.0;
        case Figure::QuitToExitMs:
            return quitTaken ? quitToExit : -1.0;
        case Figure::QuitWaitedMs:
            return quitTaken ? quitWaitedMs : -1.0;
        case Figure::QuitOwnMs:
            return quitTaken ? quitToExit - quitWaitedMs : -1.0;
        case Figure::QuitRanMs:
            return quitTaken ? (exit.ran - quitRan) * 1e3 : -1.0;
        case Figure::QuitThreadsWaitedMs:
            return quitTaken ? exit.threadsWaited.waited * 1e3 : -1.0;
        case Figure::QuitDiskWaitedMs:
            return quitTaken ? exit.threadsWaited.onDisk * 1e3 : -1.0;
        case Figure::QuitSleptMs:
            return quitTaken ? quitSlept * 1e3 : -1.0;
        case Figure::QuitPeersBusyMs:
            return quitTaken ? (exit.peersBusy - quitPeersBusy) * 1e3 : -1.0;
        case Figure::FramesWhileToldHidden:
            return static_cast<double>(framesToldHidden);
        case Figure::PeakRssKib:
            return static_cast<double>(exit.usage.ru_maxrss);
        case Figure::MarkRssKib:
            return static_cast<double>(markRss);
        case Figure::LastRssKib:
            return static_cast<double>(lastRss);
        case Figure::RssGrowthKib:
            return markRss > 0 && lastRss > 0 ? static_cast<double>(lastRss - markRss) : 0.0;
        case Figure::DataGrowthKib:
            return markRss > 0 && lastRss > 0 ? static_cast<double>(lastData - markData) : 0.0;
        }
        return 0;
    }

    // At the program's exit, on the thread that ran its loop, before anything else the probe does
    // there: the moment ends the time from a quit to the exit.
    void writeReport() const {
        const Exit exit;
        const char *path = std::getenv(kProbeReport);
        FILE *out = path != nullptr ? std::fopen(path, "w") : stderr;
        if (out == nullptr) {
            return;
        }
        for (const FigureName &figure : kFigures) {
            std::fprintf(out, "%s %.*f%s", figure.name, figure.decimals,
                         valueOf(figure.figure, exit),
                         &figure != std::end(kFigures) - 1 ? " " : "\n");
        }
        if (out != stderr) {
            std::fclose(out);
        }
    }

    ~Probe() {
        writeReport();
        writeFrameLog();
    }
};

Probe probe;

} // namespace

// kProgramSleptUntilFunction, for the doubles.
extern "C" double oskrelProbeProgramSleptUntil() {
    return probe.sleeping > 0 ? probe.sleepUntil : 0;
}

extern "C" void SDL_RenderPresent(SDL_Renderer *renderer) {
    probe.calling();
    probe.realPresent(renderer);
    probe.presented(renderer);
}

extern "C" int SDL_RenderDrawLine(SDL_Renderer *renderer, int x1, int y1, int x2, int y2) {
    probe.drawing(x1, y1, x2, y2);
    return probe.realDrawLine(renderer, x1, y1, x2, y2);
}

// The events the program takes, from its loop and from its wait while the window is hidden.
extern "C" int SDL_PollEvent(SDL_Event *event) {
    const int result = probe.realPoll(event);
    if (result != 0 && event != nullptr) {
        probe.taking(*event);
    }
    return result;
}

extern "C" int SDL_WaitEvent(SDL_Event *event) {
    const int result = probe.realWait(event);
    if (result != 0 && event != nullptr) {
        probe.taking(*event);
    }
    return result;
}

// The program's sleeps come here from its own code; SDL's present sleeps too where it stands in
// for a refresh it can't wait for, and so do the driver's threads, and those are not counted.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc names them otherwise
extern "C" int nanosleep(const timespec *duration, timespec *remaining) {
    if (probe.frames == 0 || !inProgramCode(__builtin_return_address(0))) {
        return probe.realSleep(duration, remaining);
    }
    const double from = seconds(CLOCK_MONOTONIC);
    const double asked = from + static_cast<double>(duration->tv_sec) +
                         static_cast<double>(duration->tv_nsec) * 1e-9;
    const int result = probe.realSleep(duration, remaining);
    probe.slept(from, asked, seconds(CLOCK_MONOTONIC));
    return result;
}

namespace {

// A thread's start, wrapped so that the thread notes its figures as it ends, by returning or
// through pthread_exit; the slots are static, and a thread frees its own as it begins.
struct WrappedStart {
    void *(*start)(void *) = nullptr;
    void *argument = nullptr;
    std::atomic<bool> taken{false};
};
WrappedStart wrappedStarts[64];

void noteOwnEnd(void * /*slot*/) {
    CpuTimes times = timesInSchedstat("/proc/thread-self/schedstat");
    times.onDisk = diskWaitInStat("/proc/thread-self/stat");
    endedThreads.note(static_cast<int>(gettid()), times);
}

void *startNotingItsEnd(void *slot) {
    auto &wrapped = *static_cast<WrappedStart *>(slot);
    void *(*start)(void *) = wrapped.start;
    void *argument = wrapped.argument;
    wrapped.taken.store(false);
    void *result = nullptr;
    pthread_cleanup_push(noteOwnEnd, slot);
    result = start(argument);
    pthread_cleanup_pop(1);
    return result;
}

} // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): glibc names them otherwise
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*start)(void *), void *argument) {
    static const auto realCreate = nextDefinition<decltype(&pthread_create)>("pthread_create");
    for (WrappedStart &slot : wrappedStarts) {
        bool wasTaken = false;
        if (slot.taken.compare_exchange_strong(wasTaken, true)) {
            slot.start = start;
            slot.argument = argument;
            const int made = realCreate(thread, attributes, &startNotingItsEnd, &slot);
            if (made != 0) {
                slot.taken.store(false);
            }
            return made;
        }
    }
    // Every slot in use by threads still beginning: this one goes as it is.
    return realCreate(thread, attributes, start, argument);
}
