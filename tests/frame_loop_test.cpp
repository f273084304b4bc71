// The frame loop on SDL's offscreen video driver, with the real window, renderer and event queue.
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
    void TearDown() override { SDL_Quit(); }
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
    // SDL turns the signal into a quit event during the loop's own poll, on this thread, so the
    // watch reads the angle without a race.
    std::thread terminator([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), SIGTERM);
    });
    runFrames();
    terminator.join();
    ASSERT_EQ(quitsSeen, 1);
    EXPECT_GT(angleWhenQuitArrived, 0.0) << "the quit came before a few frames had been drawn";
    EXPECT_EQ(rx, angleWhenQuitArrived) << "frames were drawn after the quit arrived";
    shutdownSDL();
}

} // namespace
