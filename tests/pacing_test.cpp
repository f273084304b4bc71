// The program's pace, as its own process: where the present doesn't wait for the display, the loop
// sleeps and never outruns the refresh; where it does wait, the loop doesn't sleep.
#include "scene.h"
#include "support/probed_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr long kFrames = 300;
constexpr auto kLimit = 60s; // ample for 300 frames at 60 a second on a loaded machine

// Neither the offscreen driver nor Xvfb reports a refresh rate, so the program takes this one.
constexpr double kRefreshInterval = 1.0 / kFallbackRefreshRate; // seconds

ProbedRun runProgram(std::vector<std::string> variables) {
    TempDir home;
    return runProbed({OSKREL_PROGRAM}, sessionEnvironment(home, std::move(variables)), {}, kFrames,
                     0, kLimit);
}

void expectEndedCleanly(const ProbedRun &run) {
    ASSERT_TRUE(run.ending) << "still running after " << kLimit.count() << " s";
    EXPECT_TRUE(run.ending->exited && run.ending->status == 0) << describe(*run.ending);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.figures.at("frames"), kFrames);
}

TEST(Pacing, WherePresentsDontWaitFramesTakeAtLeastARefreshEach) {
    const ProbedRun run = runProgram({"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2"});
    expectEndedCleanly(run);
    // The first few frames come as fast as they can before the loop sees that presents don't
    // wait; every later one waits out a refresh. Load only makes frames slower.
    const double shortest = (kFrames - 1 - kEarlyPresentsBeforeSleeping) * kRefreshInterval;
    EXPECT_GE(run.figures.at("elapsed_s"), shortest)
        << run.figures.at("fps") << " frames a second";
    EXPECT_GE(run.figures.at("sleeps"), kFrames / 2) << "the loop hardly slept";
}

TEST(Pacing, WherePresentsWaitTheLoopDoesntSleep) {
    Xvfb server;
    const ProbedRun run = runProgram({"DISPLAY=" + server.display()});
    expectEndedCleanly(run);
    // A stall may let a present or two through early, never enough for the loop to sleep.
    EXPECT_LE(run.figures.at("sleeps"), 3) << "out of " << kFrames << " frames";
}

} // namespace
