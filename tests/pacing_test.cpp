// The program's pace, as its own process: the cube turns one step a refresh, whether the present
// waits for the display (the loop then never sleeps) or doesn't (the loop sleeps and never outruns
// the refresh), on each renderer the program may end up with.
#include "scene.h"
#include "support/case_name.h"
#include "support/probed_run.h"
#include "support/program_checks.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdint>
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

enum class Present : std::uint8_t { Waits, DoesntWait, EitherWay };
enum class Renderer : std::uint8_t { Any, Software };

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
        // don't wait; every later one waits out its step, a refresh less a small part of one.
        // Load only makes frames slower.
        const double step = kRefreshInterval * (1.0 - 1.0 / kShortSleepPart);
        const double shortest = (kFrames - 1 - kEarlyPresentsBeforeSleeping) * step;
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

// A GPU's swap chain lets a few presents through at once and waits only once its queue of frames
// is full; a stall empties the queue. Within two seconds the display must have the pace back:
// nearly every present waits for the refresh again, at the display's rate.
struct QueueCase {
    const char *name;
    int depth; // frames the display queues before a present waits
};

class QueuedPresents : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueuedPresents, WaitForTheRefreshAgainWithinTwoSecondsOfAStall) {
    constexpr double kMinimumWaitingShare = 0.9;
    TempDir home;
    const std::string report = home.path() + "/queue";
    // The stall ends late in a refresh, where the presents that refill the queue come back early
    // enough for the loop to start pacing itself.
    const ProbedRun probed = runProbed(
        {OSKREL_PROGRAM},
        sessionEnvironment(home, {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2",
                                  "OSKREL_QUEUE_DEPTH=" + std::to_string(GetParam().depth),
                                  "OSKREL_QUEUE_STALL_AT=2", "OSKREL_QUEUE_STALL_MS=313",
                                  "OSKREL_QUEUE_SETTLE=2", "OSKREL_QUEUE_REPORT=" + report,
                                  "OSKREL_PROBE_SECONDS=8"}),
        {OSKREL_QUEUED_DISPLAY}, 0, 0, kLimit);
    ASSERT_TRUE(exitedWith(probed.ending, 0)) << " after up to " << kLimit.count() << " s";
    EXPECT_EQ(probed.standardError, "");
    const auto queue = readFigures(report);
    ASSERT_GT(queue.count("queue_presents"), 0u) << "the queued display wrote no report";
    const double presents = queue.at("queue_presents");
    const double share = presents > 0 ? queue.at("queue_waited") / presents : 0;
    std::printf("from 2 s after the stall: %.0f presents, %.0f%% waited, %.1f a second; the loop "
                "slept after %.0f frames in all\n",
                presents, share * 100, queue.at("queue_fps"), probed.figures.at("sleeps"));
    ASSERT_GT(presents, 100) << "too few frames after the stall";
    EXPECT_GE(share, kMinimumWaitingShare) << "the loop kept the pace from the display";
    EXPECT_GE(queue.at("queue_fps"), 55);
    EXPECT_LE(queue.at("queue_fps"), 65);
}

INSTANTIATE_TEST_SUITE_P(Depths, QueuedPresents,
                         ::testing::Values(QueueCase{"OneFrame", 1}, QueueCase{"TwoFrames", 2},
                                           QueueCase{"ThreeFrames", 3}, QueueCase{"FourFrames", 4}),
                         CaseName());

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
