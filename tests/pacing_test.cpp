// The program's pace, as its own process: where the present doesn't wait for the display, the loop
// sleeps and never outruns the refresh; where it does wait, the loop doesn't sleep.
#include "scene.h"
#include "support/probed_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdio>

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

void expectEndedCleanly(const ProbedRun &probed) {
    ASSERT_TRUE(probed.ending) << "still running after " << kLimit.count() << " s";
    std::printf("%.0f frames in %.2f s, %.1f a second; slept after %.0f of them\n",
                probed.figures.at("frames"), probed.figures.at("elapsed_s"),
                probed.figures.at("fps"), probed.figures.at("sleeps"));
    EXPECT_TRUE(probed.ending->exited && probed.ending->status == 0) << describe(*probed.ending);
    EXPECT_EQ(probed.standardError, "");
    EXPECT_EQ(probed.figures.at("frames"), kFrames);
}

TEST(Pacing, WherePresentsDontWaitFramesTakeAtLeastARefreshEach) {
    const ProbedRun probed = runProgram({"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2"});
    expectEndedCleanly(probed);
    // The first few frames come as fast as they can before the loop sees that presents don't
    // wait; every later one waits out a refresh. Load only makes frames slower.
    const double shortest = (kFrames - 1 - kEarlyPresentsBeforeSleeping) * kRefreshInterval;
    EXPECT_GE(probed.figures.at("elapsed_s"), shortest)
        << probed.figures.at("fps") << " frames a second";
    EXPECT_GE(probed.figures.at("sleeps"), kFrames / 2) << "the loop hardly slept";
}

TEST(Pacing, WherePresentsWaitTheLoopDoesntSleep) {
    Xvfb server;
    const ProbedRun probed = runProgram({"DISPLAY=" + server.display()});
    expectEndedCleanly(probed);
    // A stall may let a present or two through early, never enough for the loop to sleep.
    EXPECT_LE(probed.figures.at("sleeps"), 3) << "out of " << kFrames << " frames";
}

} // namespace
