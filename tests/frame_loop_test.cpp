// The frame loop on SDL's offscreen video driver, with the real window, renderer and event queue.
#include "harness/doubles/in_process_display.h"
#include "scene.h"
#include "support/scene_reset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

void push(Uint32 type) {
    SDL_Event queued{};
    queued.type = type;
    ASSERT_EQ(SDL_PushEvent(&queued), 1) << SDL_GetError();
}

int pendingEvents() {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// Events that a quit may arrive among, in the orders tried.
const std::vector<std::vector<Uint32>> kQueues = {
    {SDL_QUIT},
    {SDL_QUIT, SDL_KEYDOWN, SDL_MOUSEMOTION, SDL_USEREVENT},
    {SDL_KEYDOWN, SDL_QUIT, SDL_MOUSEBUTTONDOWN, SDL_QUIT, SDL_USEREVENT},
    {SDL_MOUSEMOTION, SDL_KEYUP, SDL_USEREVENT, SDL_QUIT},
};

TEST_F(FrameLoop, QuitWaitingAtTheFirstPollDrawsNoFrameAndEndsWithStatusZero) {
    for (const auto &queue : kQueues) {
        resetScene();
        // The queue is brought up first so that the events are waiting when the program starts.
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        for (Uint32 type : queue) {
            push(type);
        }
        EXPECT_EQ(run(), 0);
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
        for (Uint32 type : queue) {
            push(type);
        }
        runFrames();
        EXPECT_TRUE(quit);
        EXPECT_EQ(pendingEvents(), 0);
        EXPECT_EQ(rx, -0.1) << "a frame was drawn";
        shutdownSDL();
    }
}

constexpr int kFramesFirst = 3;                // before the quit is sent
constexpr std::chrono::seconds kHangLimit{30}; // only ends a loop that draws nothing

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

// Moved to a display that refreshes faster, the loop keeps to that display's pace, not to the
// one it started on.
TEST_F(FrameLoop, AMoveToAnotherDisplayTakesThatDisplaysRefresh) {
    // In nanoseconds, so that a failure reads as a number.
    const auto refresh = [] { return std::chrono::nanoseconds(refreshInterval).count(); };
    ASSERT_EQ(initSDL(), 0) << SDL_GetError();
    startScene();
    // The offscreen driver reports no rate, and the program takes 60 Hz.
    EXPECT_EQ(refresh(), 1'000'000'000 / 60);
    reportRefreshRate(144);
    SDL_Event moved{};
    moved.type = SDL_WINDOWEVENT;
    moved.window.event = SDL_WINDOWEVENT_DISPLAY_CHANGED;
    moved.window.windowID = SDL_GetWindowID(window);
    ASSERT_EQ(SDL_PushEvent(&moved), 1) << SDL_GetError();
    pollEvents();
    EXPECT_EQ(refresh(), 1'000'000'000 / 144);
    shutdownSDL();
}

} // namespace
