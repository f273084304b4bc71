// The frame loop on SDL's offscreen video driver, with the real window, renderer and event queue.
#include "harness/doubles/in_process_display.h"
#include "harness/pace.h"
#include "scene.h"
#include "support/scene_reset.h"
#include "support/verdict.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

class FrameLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        resetScene();
        // Named explicitly, so the program takes it; no display is needed.
        ASSERT_EQ(setenv("SDL_VIDEODRIVER", "offscreen", 1), 0);
    }
    void TearDown() override {
        reportRefreshRate(0);
        SDL_Quit();
    }
};

SDL_Event eventOf(Uint32 type) {
    SDL_Event made{};
    made.type = type;
    return made;
}

// A key press as SDL reports it; `repeat` for one that a key held down repeats.
SDL_Event keyPress(SDL_Keycode key, Uint8 repeat = 0) {
    SDL_Event made = eventOf(SDL_KEYDOWN);
    made.key.state = SDL_PRESSED;
    made.key.repeat = repeat;
    made.key.keysym.sym = key;
    return made;
}

void push(SDL_Event queued) {
    ASSERT_EQ(SDL_PushEvent(&queued), 1) << SDL_GetError();
}

// Ends a loop that hangs, as a user would, with SIGTERM (which SDL turns into a quit), so that a
// loop that misses its quit fails the test rather than holding it.
class Watchdog {
  public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!woken_.wait_for(lock, kHangLimit, [this] { return done_; })) {
                  fired_ = true;
                  kill(getpid(), SIGTERM);
              }
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        woken_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    bool fired() const { return fired_; }

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

int pendingEvents() {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// Events that a quit request (SDL's, or a press of Escape) may arrive among, in the orders tried.
const std::vector<std::vector<SDL_Event>> kQueues = {
    {eventOf(SDL_QUIT)},
    {eventOf(SDL_QUIT), eventOf(SDL_KEYDOWN), eventOf(SDL_MOUSEMOTION), eventOf(SDL_USEREVENT)},
    {eventOf(SDL_KEYDOWN), eventOf(SDL_QUIT), eventOf(SDL_MOUSEBUTTONDOWN), eventOf(SDL_QUIT),
     eventOf(SDL_USEREVENT)},
    {eventOf(SDL_MOUSEMOTION), eventOf(SDL_KEYUP), eventOf(SDL_USEREVENT), eventOf(SDL_QUIT)},
    {keyPress(SDLK_ESCAPE)},
    {keyPress(SDLK_a), keyPress(SDLK_ESCAPE), eventOf(SDL_MOUSEMOTION), keyPress(SDLK_SPACE)},
    {keyPress(SDLK_ESCAPE), eventOf(SDL_QUIT), keyPress(SDLK_ESCAPE, 1)},
};

TEST_F(FrameLoop, QuitWaitingAtTheFirstPollDrawsNoFrameAndEndsWithStatusZero) {
    for (const auto &queue : kQueues) {
        resetScene();
        // The queue is brought up first so that the events are waiting when the program starts.
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        for (const SDL_Event &queued : queue) {
            push(queued);
        }
        const Watchdog watchdog;
        EXPECT_EQ(run(), 0);
        EXPECT_FALSE(watchdog.fired()) << "the loop missed the quit request";
        EXPECT_EQ(rx, -0.1) << "a frame was drawn";
        EXPECT_EQ(vx[0], 0.0) << "the cube was projected";
        EXPECT_EQ(SDL_WasInit(0), 0u) << "SDL was left running";
        EXPECT_EQ(window, nullptr);
    }
}

TEST_F(FrameLoop, TheWholeQueueIsDrainedBeforeTheLoopEnds) {
    for (const auto &queue : kQueues) {
        resetScene();
        ASSERT_EQ(initSDL(), 0) << SDL_GetError();
        startScene();
        for (const SDL_Event &queued : queue) {
            push(queued);
        }
        const Watchdog watchdog;
        runFrames();
        EXPECT_FALSE(watchdog.fired()) << "the loop missed the quit request";
        EXPECT_TRUE(quit);
        EXPECT_EQ(pendingEvents(), 0);
        EXPECT_EQ(rx, -0.1) << "a frame was drawn";
        shutdownSDL();
    }
}

constexpr int kFramesFirst = 3; // before the quit is sent

// The angle of the last frame drawn when the quit reached the queue.
double angleWhenQuitArrived = 0;
int quitsSeen = 0;

// cppcheck-suppress constParameterCallback ; SDL's event watches take exactly this signature
int recordQuit(void *, SDL_Event *arriving) {
    if (arriving->type == SDL_QUIT) {
        angleWhenQuitArrived = rx;
        ++quitsSeen;
    }
    return 0;
}

TEST_F(FrameLoop, QuitArrivingMidRunEndsTheLoopBeforeAnotherFrame) {
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    SDL_AddEventWatch(recordQuit, nullptr);
    // Sent once a few frames are on screen, however long they took. SDL turns the signal into a
    // quit event during the loop's own poll, on this thread, so the watch reads the angle without
    // a race.
    resetPresents();
    std::thread terminator([] {
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (presentsSoFar() < kFramesFirst && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(getpid(), SIGTERM);
    });
    runFrames();
    terminator.join();
    ASSERT_EQ(quitsSeen, 1);
    EXPECT_GT(angleWhenQuitArrived, 0.0) << "the quit came before a few frames had been drawn";
    EXPECT_EQ(rx, angleWhenQuitArrived) << "frames were drawn after the quit arrived";
    shutdownSDL();
}

// No other key asks to quit, nor does Escape repeated by a key held down since before.
TEST_F(FrameLoop, OtherKeysAndARepeatedEscapeLeaveTheCubeTurning) {
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    for (const SDL_Event &key : {keyPress(SDLK_a), keyPress(SDLK_SPACE), keyPress(SDLK_RETURN),
                                 keyPress(SDLK_q), keyPress(SDLK_ESCAPE, 1)}) {
        push(key);
    }
    resetPresents();
    std::atomic<bool> loopEnded{false};
    std::thread terminator([&] {
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (presentsSoFar() < kFramesFirst && !loopEnded &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!loopEnded) {
            kill(getpid(), SIGTERM);
        }
    });
    runFrames();
    loopEnded = true;
    terminator.join();
    EXPECT_GE(presentsSoFar(), kFramesFirst) << "a key other than Escape ended the loop";
    shutdownSDL();
}

// Escape pressed while nobody sees the window ends the loop from its wait, with no frame drawn.
TEST_F(FrameLoop, EscapeWhileTheWindowIsHiddenEndsTheLoop) {
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    SDL_HideWindow(window);
    ASSERT_TRUE(windowIsHidden());
    resetPresents();
    // Pushed from another thread once the loop waits, as the window system's events come.
    std::thread presser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        push(keyPress(SDLK_ESCAPE));
    });
    const Watchdog watchdog;
    runFrames();
    presser.join();
    EXPECT_FALSE(watchdog.fired()) << "the loop missed Escape while the window was hidden";
    EXPECT_TRUE(quit);
    EXPECT_EQ(presentsSoFar(), 0) << "frames were drawn for a hidden window";
    EXPECT_EQ(rx, -0.1);
    shutdownSDL();
}

// A refresh interval in whole nanoseconds, as the loop's clock keeps it.
long long nanosecondsAt(double hz) {
    return 1'000'000'000 / static_cast<long long>(hz);
}

// Moved to a display that refreshes faster, the loop keeps to that display's pace, not to the
// one it started on.
TEST_F(FrameLoop, AMoveToAnotherDisplayTakesThatDisplaysRefresh) {
    // In nanoseconds, so that a failure reads as a number.
    const auto refresh = [] { return std::chrono::nanoseconds(refreshInterval).count(); };
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    // The offscreen driver reports no rate, and the program takes 60 Hz.
    EXPECT_EQ(refresh(), nanosecondsAt(kRefreshRate));
    reportRefreshRate(static_cast<int>(kRaisedRefreshRate));
    SDL_Event moved{};
    moved.type = SDL_WINDOWEVENT;
    moved.window.event = SDL_WINDOWEVENT_DISPLAY_CHANGED;
    moved.window.windowID = SDL_GetWindowID(window);
    ASSERT_EQ(SDL_PushEvent(&moved), 1) << SDL_GetError();
    pollEvents();
    EXPECT_EQ(refresh(), nanosecondsAt(kRaisedRefreshRate));
    shutdownSDL();
}

// A window that the desktop gives more room once it shows (a kiosk maximizes it): SDL then gives
// its renderer the whole window again, and the picture is placed in the middle of it once more;
// given back its own size, the picture fills it from the top left.
TEST_F(FrameLoop, AWindowGivenMoreRoomShowsThePictureInItsMiddle) {
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    const auto viewport = [] {
        SDL_Rect shown{};
        SDL_RenderGetViewport(sr, &shown);
        return std::vector<int>{shown.x, shown.y, shown.w, shown.h};
    };
    // In logical units, of 2 by 2 pixels: the 320 by 256 picture.
    EXPECT_EQ(viewport(), (std::vector<int>{0, 0, 320, 256}));
    SDL_SetWindowMaximumSize(window, 1280, 720);
    SDL_SetWindowSize(window, 1280, 720);
    pollEvents();
    EXPECT_EQ(viewport(), (std::vector<int>{160, 52, 320, 256})) << "at 1280x720";
    SDL_SetWindowSize(window, 640, 512);
    pollEvents();
    // The whole window again, from its top left: SDL 3.4 gives the whole window's viewport in
    // pixels, the others in units.
    const std::vector<int> whole = viewport();
    EXPECT_TRUE(whole == (std::vector<int>{0, 0, 320, 256}) ||
                whole == (std::vector<int>{0, 0, 640, 512}))
        << "back at 640x512: " << whole[0] << ", " << whole[1] << ", " << whole[2] << "x"
        << whole[3];
    shutdownSDL();
}

// An output whose rate changes under the window: SDL has the new rate, and says nothing. No frame
// that begins a second or more after the change keeps to the old rate, by the loop's own clock: a
// machine that holds a frame up longer only makes that frame later, and it takes the new rate.
constexpr std::chrono::seconds kRefreshTakenWithin{1};

TEST_F(FrameLoop, ARefreshThatChangesWithoutAnEventIsTakenWithinASecond) {
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    for (const double rate : {kRaisedRefreshRate, kRefreshRate}) {
        const int hz = static_cast<int>(rate);
        const auto taken = [&] {
            return std::chrono::nanoseconds(refreshInterval).count() == nanosecondsAt(hz);
        };
        reportRefreshRate(hz);
        const auto changed = PaceClock::now();
        // How long after the change the latest frame began that still kept to the old rate.
        std::chrono::duration<double> keptOldAfter{};
        while (!taken() && keptOldAfter < kRefreshTakenWithin &&
               PaceClock::now() - changed < kHangLimit) {
            pollEvents();
            prepareFrame();
            render();
            keepPace();
            if (!taken()) {
                keptOldAfter = frameStart - changed;
            }
        }
        EXPECT_TRUE(taken()) << "the loop never took the change to " << hz << " Hz";
        EXPECT_LT(keptOldAfter, kRefreshTakenWithin)
            << "a frame begun " << keptOldAfter.count() << " s after the change to " << hz
            << " Hz kept to the old rate";
    }
    shutdownSDL();
}

} // namespace
