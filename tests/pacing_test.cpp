// The program's pace, as its own process: the cube turns one step a refresh, whether the present
// waits for the display (the loop then holds no frame back from the refresh it would make) or
// doesn't (the loop keeps the pace itself and never runs more than a little ahead of the
// refresh, whatever a busy machine does to single frames), on each renderer the program may end
// up with.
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
constexpr auto kHangLimit = 60s; // only ends a hung run: 300 frames take 5 s at 60 a second

// Neither the offscreen driver nor Xvfb reports a refresh rate, so the program takes 60 Hz.
constexpr double kRefreshRate = 60; // Hz
// The middle interval between presents keeps within this of a refresh; Xvfb's own stand-in for
// vsync runs at 62.5 a second.
constexpr double kPaceTolerance = 0.10;
// Where presents don't wait, the loop may run a sixteenth ahead of the refresh and no more: 64
// frames a second at 60 Hz, so that a display which queues frames fills its queue and has the
// pace back. Any one second can catch one present more at its edge.
constexpr double kMostFramesASecond = kRefreshRate * 16 / 15;
constexpr double kMostPresentsInAnySecond = kMostFramesASecond + 1;

enum class Present : std::uint8_t { Waits, DoesntWait, EitherWay };
enum class Renderer : std::uint8_t { Any, Software };

struct PaceCase {
    const char *name = "";
    bool onXServer = false;
    std::vector<std::string> serverArguments;
    std::vector<std::string> variables;
    std::vector<std::string> preloads;
    Present present = Present::EitherWay;
    Renderer renderer = Renderer::Any;
    friend std::ostream &operator<<(std::ostream &out, const PaceCase &tested) {
        return out << tested.name;
    }
};

class Pacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pacing, OneFrameARefresh) {
    const PaceCase &param = GetParam();
    std::unique_ptr<Xvfb> server;
    std::vector<std::string> variables = param.variables;
    variables.push_back("OSKREL_PROBE_REFRESH_HZ=" +
                        std::to_string(static_cast<int>(kRefreshRate)));
    if (param.onXServer) {
        server = std::make_unique<Xvfb>(param.serverArguments);
        variables.push_back("DISPLAY=" + server->display());
    }
    TempDir home;
    const ProbedRun probed = runProbed({OSKREL_PROGRAM}, sessionEnvironment(home, variables),
                                       param.preloads, kFrames, 0, kHangLimit);
    ASSERT_TRUE(exitedWith(probed.ending, 0)) << " after up to " << kHangLimit.count() << " s";
    EXPECT_TRUE(wroteNothingOfItsOwn(probed.standardError));
    ASSERT_EQ(probed.figures.at("frames"), kFrames);
    const double median = probed.figures.at("median_interval_ms") / 1e3;
    const double elapsed = probed.figures.at("elapsed_s");
    const double busiest = probed.figures.at("busiest_second");
    std::printf("%.0f frames in %.2f s, %.1f a second, median interval %.2f ms, busiest second "
                "%.0f, shortest gap %.2f ms; slept after %.0f, %.0f held back\n",
                probed.figures.at("frames"), elapsed, probed.figures.at("fps"), median * 1e3,
                busiest, probed.figures.at("shortest_gap_ms"), probed.figures.at("sleeps"),
                probed.figures.at("held_back"));

    const double refresh = 1 / kRefreshRate;
    EXPECT_NEAR(median, refresh, kPaceTolerance * refresh)
        << "the cube turns a step every " << median * 1e3 << " ms";
    // The first frame has no frame before it to keep pace with.
    EXPECT_LE(kFrames - 2, kMostFramesASecond * elapsed)
        << kFrames << " frames in " << elapsed << " s";
    EXPECT_LE(busiest, kMostPresentsInAnySecond) << "presents in the busiest second";
    if (param.present != Present::DoesntWait) {
        // Where the display sets the pace, no sleep of the loop's makes a frame miss the refresh
        // it would have made: one that took no longer than the frame before it.
        EXPECT_EQ(probed.figures.at("held_back"), 0)
            << "frames that a sleep made miss the refresh they would have made";
    }
    if (param.renderer == Renderer::Software) {
        EXPECT_EQ(probed.figures.at("software_renderer"), 1) << "SDL_RENDER_DRIVER was ignored";
    }
}

// A GPU's swap chain lets a few presents through at once and waits only once its queue of frames
// is full; a stall empties the queue. Within two seconds the display must have the pace back:
// nearly every present waits for the refresh again, at the display's rate.
struct QueueCase {
    const char *name = "";
    int depth = 0; // frames the display queues before a present waits
    friend std::ostream &operator<<(std::ostream &out, const QueueCase &tested) {
        return out << tested.name;
    }
};

class QueuedPresents : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueuedPresents, WaitForTheRefreshAgainWithinTwoSecondsOfAStall) {
    constexpr double kMinimumWaitingShare = 0.9;
    constexpr long kCounted = 180; // three seconds of presents at 60 a second
    TempDir home;
    const std::string report = home.path() + "/queue";
    // The stall empties the queue, and ends late in a refresh. The display's clock stops while a
    // busy machine keeps the program from a CPU, so that only the program's doing is judged.
    const ProbedRun probed = runProbed(
        {OSKREL_PROGRAM},
        sessionEnvironment(home, {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2",
                                  "OSKREL_QUEUE_DEPTH=" + std::to_string(GetParam().depth),
                                  "OSKREL_QUEUE_STALL_AT=2", "OSKREL_QUEUE_STALL_MS=313",
                                  "OSKREL_QUEUE_SETTLE=2", "OSKREL_QUEUE_REPORT=" + report,
                                  "OSKREL_QUEUE_COUNT=" + std::to_string(kCounted)}),
        {OSKREL_QUEUED_DISPLAY}, 0, 0, kHangLimit);
    ASSERT_TRUE(exitedWith(probed.ending, 0)) << " after up to " << kHangLimit.count() << " s";
    EXPECT_TRUE(wroteNothingOfItsOwn(probed.standardError));
    const auto queue = readFigures(report);
    ASSERT_GT(queue.count("queue_presents"), 0u) << "the queued display wrote no report";
    const double presents = queue.at("queue_presents");
    const double share = presents > 0 ? queue.at("queue_waited") / presents : 0;
    std::printf("from 2 s after the stall: %.0f presents, %.0f%% waited, %.1f a second; the loop "
                "slept after %.0f frames in all; the machine held the program up %.0f ms\n",
                presents, share * 100, queue.at("queue_fps"), probed.figures.at("sleeps"),
                queue.at("queue_paused_ms"));
    ASSERT_EQ(presents, kCounted) << "presents counted after the stall";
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
                 {},
                 Present::DoesntWait,
                 Renderer::Any},
        // As on a busy machine, but at every tenth frame: presents that take half a refresh and
        // more buy no burst of frames after them.
        PaceCase{"OffscreenPresentsSometimesSlow",
                 false,
                 {},
                 {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2"},
                 {OSKREL_SLOW_PRESENTS},
                 Present::DoesntWait,
                 Renderer::Any},
        PaceCase{"XServerPresentsWait", true, {}, {}, {}, Present::Waits, Renderer::Any},
        PaceCase{"XServerVsyncTurnedOff",
                 true,
                 {},
                 {"SDL_RENDER_VSYNC=0"},
                 {},
                 Present::DoesntWait,
                 Renderer::Any},
        // SDL 2 falls back to its software renderer there, SDL 3 to Vulkan on Mesa's software
        // rasteriser; neither waits for the display.
        PaceCase{"XServerWithoutOpenGL",
                 true,
                 {"-extension", "GLX"},
                 {},
                 {},
                 Present::DoesntWait,
                 Renderer::Any},
        // Whether its presents wait depends on how SDL shows a software frame on that server.
        PaceCase{"SoftwareChosenByTheUser",
                 true,
                 {},
                 {"SDL_RENDER_DRIVER=software"},
                 {},
                 Present::EitherWay,
                 Renderer::Software}),
    CaseName());

} // namespace
