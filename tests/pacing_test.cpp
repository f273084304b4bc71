// The program's pace, as its own process: the cube turns one step a refresh, whether the present
// waits for the display (the loop then never sleeps) or doesn't (the loop sleeps and never outruns
// the refresh), on each renderer the program may end up with.
#include "scene.h"
#include "support/case_name.h"
#include "support/probed_run.h"
#include "support/program_checks.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr long kFrames = 300;
constexpr auto kLimit = 60s; // ample for 300 frames at 60 a second on a loaded machine

// Neither the offscreen driver nor Xvfb reports a refresh rate, so the program takes 60 Hz.
constexpr double kRefreshInterval = 1.0 / 60; // seconds
// The middle interval between presents keeps within this of a refresh, however loaded the
// machine; Xvfb's own stand-in for vsync runs at 62.5 a second.
constexpr double kPaceTolerance = 0.10;
// Never faster than this, whatever the renderer does.
constexpr double kMostFramesASecond = 75;

enum class Present { Waits, DoesntWait, EitherWay };
enum class Renderer { Any, Software };

struct PaceCase {
    const char *name;
    bool onXServer;
    std::vector<std::string> serverArguments;
    std::vector<std::string> variables;
    Present present;
    Renderer renderer;
};

class Pacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pacing, OneFrameARefresh) {
    const PaceCase &param = GetParam();
    std::unique_ptr<Xvfb> server;
    std::vector<std::string> variables = param.variables;
    if (param.onXServer) {
        server = std::make_unique<Xvfb>(param.serverArguments);
        variables.push_back("DISPLAY=" + server->display());
    }
    TempDir home;
    const ProbedRun probed =
        runProbed({OSKREL_PROGRAM}, sessionEnvironment(home, variables), {}, kFrames, 0, kLimit);
    ASSERT_TRUE(exitedWith(probed.ending, 0)) << " after up to " << kLimit.count() << " s";
    EXPECT_EQ(probed.standardError, "");
    ASSERT_EQ(probed.figures.at("frames"), kFrames);
    const double median = probed.figures.at("median_interval_ms") / 1e3;
    std::printf("%.0f frames in %.2f s, %.1f a second, median interval %.2f ms; slept after %.0f\n",
                probed.figures.at("frames"), probed.figures.at("elapsed_s"),
                probed.figures.at("fps"), median * 1e3, probed.figures.at("sleeps"));

    EXPECT_NEAR(median, kRefreshInterval, kPaceTolerance * kRefreshInterval)
        << "the cube turns a step every " << median * 1e3 << " ms";
    EXPECT_GE(probed.figures.at("elapsed_s"), (kFrames - 1) / kMostFramesASecond);
    if (param.present == Present::DoesntWait) {
        // The first few frames come as fast as they can before the loop sees that presents
        // don't wait; every later one waits out a refresh. Load only makes frames slower.
        const double shortest = (kFrames - 1 - kEarlyPresentsBeforeSleeping) * kRefreshInterval;
        EXPECT_GE(probed.figures.at("elapsed_s"), shortest);
        EXPECT_GE(probed.figures.at("sleeps"), kFrames / 2) << "the loop hardly slept";
    } else if (param.present == Present::Waits) {
        // A stall may let a present or two through early, never enough for the loop to sleep.
        EXPECT_LE(probed.figures.at("sleeps"), 3) << "out of " << kFrames << " frames";
    }
    if (param.renderer == Renderer::Software) {
        EXPECT_EQ(probed.figures.at("software_renderer"), 1) << "SDL_RENDER_DRIVER was ignored";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Displays, Pacing,
    ::testing::Values(
        PaceCase{"OffscreenPresentsDontWait",
                 false,
                 {},
                 {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2"},
                 Present::DoesntWait,
                 Renderer::Any},
        PaceCase{"XServerPresentsWait", true, {}, {}, Present::Waits, Renderer::Any},
        // SDL 2 falls back to its software renderer there, whose presents don't wait; SDL 3 to
        // Vulkan, whose presents wait now and then for part of a refresh.
        PaceCase{"XServerWithoutOpenGL",
                 true,
                 {"-extension", "GLX"},
                 {},
                 Present::EitherWay,
                 Renderer::Any},
        // Whether its presents wait depends on how SDL shows a software frame on that server.
        PaceCase{"SoftwareChosenByTheUser",
                 true,
                 {},
                 {"SDL_RENDER_DRIVER=software"},
                 Present::EitherWay,
                 Renderer::Software}),
    CaseName());

} // namespace
