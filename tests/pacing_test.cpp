// The program's pace, as its own process: the cube turns one step a refresh, whether the present
// waits for the display (the loop then holds no frame back from the refresh it would make) or
// doesn't (the loop keeps the pace itself and never runs more than a little ahead of the
// refresh, whatever a busy machine does to single frames, and a late frame buys no burst), on
// each renderer the program may end up with.
#include "harness/pace.h"
#include "support/case_name.h"
#include "support/probed_run.h"
#include "support/program_checks.h"
#include "support/verdict.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr long kFrames = 300; // 5 s at 60 a second
// The probe and the program read one clock; this is only the probe's rounding of it.
constexpr double kClockRounding = 1e-6; // seconds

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
    Session session;
    std::unique_ptr<Xvfb> server;
    std::vector<std::string> variables = param.variables;
    if (param.onXServer) {
        server = std::make_unique<Xvfb>(session, param.serverArguments);
        variables.push_back("DISPLAY=" + server->display());
    }
    const ProbedRun probed = runProbed({OSKREL_PROGRAM}, programEnvironment(session, variables),
                                       param.preloads, kFrames, 0, session.launch());
    ASSERT_TRUE(exitedWith(probed.ending, 0, probed.standardError)) << probed.hang;
    EXPECT_TRUE(wroteNothingOfItsOwn(probed.standardError));
    const Report &figures = probed.figures;
    ASSERT_EQ(figures.at(Figure::Frames), kFrames);
    const double median = figures.at(Figure::MedianIntervalMs) / 1e3;
    const double elapsed = figures.at(Figure::ElapsedS);
    const double busiest = figures.at(Figure::BusiestSecond);
    const double twoIntervals = figures.at(Figure::ShortestTwoIntervalsMs) / 1e3;
    std::printf("%.0f frames in %.2f s, %.1f a second, median interval %.2f ms, busiest second "
                "%.0f, shortest gap %.2f ms, shortest two intervals %.2f ms; slept after %.0f, "
                "%.0f held back\n",
                figures.at(Figure::Frames), elapsed, figures.at(Figure::Fps), median * 1e3, busiest,
                figures.at(Figure::ShortestGapMs), twoIntervals * 1e3, figures.at(Figure::Sleeps),
                figures.at(Figure::HeldBack));

    const Ledger pace =
        paceLedger(median, static_cast<long>(figures.at(Figure::HeldBack)), frameTimesIn(figures),
                   {kRefreshRate}, kPaceTolerance, Keeper::ofThisProcess().emulator());
    // The first frame has no frame before it to keep pace with.
    EXPECT_LE(kFrames - 2, kMostFramesASecond * elapsed)
        << kFrames << " frames in " << elapsed << " s";
    EXPECT_LE(busiest, kMostPresentsInAnySecond) << "presents in the busiest second";
    // However late a frame came out, the next but one is no sooner than a frame may start after
    // the one before: the time lost is not made up.
    EXPECT_GE(twoIntervals, kEarliestNextStart - kClockRounding)
        << "three presents within " << twoIntervals * 1e3 << " ms: a burst";
    if (param.present != Present::DoesntWait) {
        // Where the display sets the pace, no sleep of the loop's makes a frame miss the refresh
        // it would have made: one that took no longer than the frame before it.
        EXPECT_EQ(figures.at(Figure::HeldBack), 0)
            << "frames that a sleep made miss the refresh they would have made";
    }
    if (param.renderer == Renderer::Software) {
        EXPECT_EQ(figures.at(Figure::SoftwareRenderer), 1) << "SDL_RENDER_DRIVER was ignored";
    }
    judge(pace); // last: what it could not judge skips the test
}

// A GPU's swap chain lets a few presents through at once and waits only once its queue of frames
// is full; a stall empties the queue. An output's refresh may change under the window too, and SDL
// may report the new rate or go on with the old one. Within two seconds the display must have the
// pace back: nearly every present waits for the refresh again, at the display's rate.
struct QueueCase {
    const char *name = "";
    int depth = 0;                      // frames the display queues before a present waits
    double stallMs = 0;                 // once, at 2 s, the program stalls so long...
    double refreshHz = kRefreshRate;    // ...and the display's refresh, at first this,
    double newRefreshHz = kRefreshRate; // becomes this
    bool reported = true;               // and SDL reports the new rate, or goes on with the old
    friend std::ostream &operator<<(std::ostream &out, const QueueCase &tested) {
        return out << tested.name;
    }
};

class QueuedPresents : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueuedPresents, WaitForTheRefreshAgainWithinTwoSeconds) {
    constexpr double kMinimumWaitingShare = 0.9;
    const QueueCase &param = GetParam();
    // Three seconds of presents at the display's rate; the pace is held to the bounds it has at
    // 60 Hz, in proportion.
    const double rate = param.newRefreshHz;
    const long counted = std::lround(3 * rate);
    const double fewest = kFewestFramesASecond * rate / kRefreshRate;
    const double most = kMostPresentsInAnySecond * rate / kRefreshRate;
    Session session;
    const std::string report = session.home() + "/queue";
    // The stall empties the queue, and ends late in a refresh. The display's clock stops while a
    // busy machine keeps the program from presenting, so that only the program's doing is judged.
    const auto setting = [](const char *name, const auto &value) {
        std::ostringstream named;
        named << name << "=" << value;
        return named.str();
    };
    const ProbedRun probed = runProbed(
        {OSKREL_PROGRAM},
        programEnvironment(
            session,
            {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2", setting(kQueueDepth, param.depth),
             setting(kQueueRefreshHz, param.refreshHz),
             setting(kQueueNewRefreshHz, param.newRefreshHz),
             setting(kQueueReportsChange, param.reported ? 1 : 0), setting(kQueueStallAt, 2),
             setting(kQueueStallMs, param.stallMs), setting(kQueueSettle, 2),
             setting(kQueueReport, report), setting(kQueueCount, counted)}),
        {OSKREL_QUEUED_DISPLAY}, 0, 0, session.launch());
    ASSERT_TRUE(exitedWith(probed.ending, 0, probed.standardError)) << probed.hang;
    EXPECT_TRUE(wroteNothingOfItsOwn(probed.standardError));
    const Report queue = Report::read(report);
    ASSERT_TRUE(queue.has(kQueuePresents)) << "the queued display wrote no report";
    const double presents = queue.at(kQueuePresents);
    const double share = queue.at(kQueueWaitedShare);
    std::printf(
        "from 2 s after the stall, at %.0f Hz: %.0f presents, %.0f late with no sleep "
        "of its own to blame, %.0f%% of the rest waited, %.1f a second; the loop slept after "
        "%.0f frames in all; the machine held the program up %.0f ms\n",
        rate, presents, queue.at(kQueueLateByTheMachine), share * 100, queue.at(kQueueFps),
        probed.figures.at(Figure::Sleeps), queue.at(kQueuePausedMs));
    ASSERT_EQ(presents, counted) << "presents counted after the stall";
    judge(queueLedger(queue, kMinimumWaitingShare, fewest, most));
}

INSTANTIATE_TEST_SUITE_P(Depths, QueuedPresents,
                         ::testing::Values(QueueCase{"OneFrame", 1, kStallMs},
                                           QueueCase{"TwoFrames", 2, kStallMs},
                                           QueueCase{"ThreeFrames", 3, kStallMs},
                                           QueueCase{"FourFrames", 4, kStallMs}),
                         CaseName());

// A queue of one frame is a compositor's: a present waits for the refresh after the last one.
INSTANTIATE_TEST_SUITE_P(
    RefreshChanges, QueuedPresents,
    ::testing::Values(
        QueueCase{"RisesTo144Hz", 1, 0, kRefreshRate, kRaisedRefreshRate},
        QueueCase{"RisesTo144HzQueueingThree", 3, 0, kRefreshRate, kRaisedRefreshRate},
        QueueCase{"FallsTo60Hz", 1, 0, kRaisedRefreshRate, kRefreshRate},
        // SDL 2.26 and 2.32 on Wayland: presents that wait are the only witness.
        QueueCase{"FallsTo60HzUnreported", 1, 0, kRaisedRefreshRate, kRefreshRate, false}),
    CaseName());

// The offscreen driver, with llvmpipe's threads as a 2-core machine has them: its presents never
// wait, and the doubles preloaded over them may slow them down.
PaceCase offscreen(const char *name, std::vector<std::string> variables = {},
                   std::vector<std::string> preloads = {}) {
    variables.insert(variables.begin(), {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2"});
    return {name,         false, {}, std::move(variables), std::move(preloads), Present::DoesntWait,
            Renderer::Any};
}

// Every tenth present slower by `delays` milliseconds, in turn.
PaceCase offscreenSlowedBy(const char *name, const std::string &delays) {
    return offscreen(name, {std::string(kSlowEvery) + "=10", std::string(kSlowMs) + "=" + delays},
                     {OSKREL_SLOW_PRESENTS});
}

PaceCase onXServer(const char *name, Present present, std::vector<std::string> serverArguments,
                   std::vector<std::string> variables, Renderer renderer = Renderer::Any) {
    return {name, true, std::move(serverArguments), std::move(variables), {}, present, renderer};
}

INSTANTIATE_TEST_SUITE_P(
    Displays, Pacing,
    ::testing::Values(
        offscreen("OffscreenPresentsDontWait"),
        // As on a busy machine, but at every tenth frame: presents that take half a refresh and
        // more buy no burst of frames after them...
        offscreenSlowedBy("OffscreenPresentsSometimesSlow", "9,10,11,12"),
        // ...and those that take longer than a refresh make the frame late, and it stays late.
        offscreenSlowedBy("OffscreenPresentsNowAndThenLate", "25"),
        onXServer("XServerPresentsWait", Present::Waits, {}, {}),
        onXServer("XServerVsyncTurnedOff", Present::DoesntWait, {}, {"SDL_RENDER_VSYNC=0"}),
        // SDL 2 falls back to its software renderer there, SDL 3 to Vulkan on Mesa's software
        // rasteriser; neither waits for the display.
        onXServer("XServerWithoutOpenGL", Present::DoesntWait, {"-extension", "GLX"}, {}),
        // Whether its presents wait depends on how SDL shows a software frame on that server.
        onXServer("SoftwareChosenByTheUser", Present::EitherWay, {}, {"SDL_RENDER_DRIVER=software"},
                  Renderer::Software)),
    CaseName());

} // namespace
