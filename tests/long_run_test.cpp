// A long run of the program on SDL's offscreen driver, with llvmpipe's threads as a 2-core machine
// has them: it keeps going, ends cleanly on a quit, and its memory stays flat.
#include "support/probed_run.h"
#include "support/program_checks.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A minute of frames at 60 a second, the first ten seconds of them to settle: frames that came
// faster than the refresh would queue up in llvmpipe by tens of MiB a second.
constexpr long kFrames = 3600;
constexpr long kSettledFrame = 600;
// The driver's heap saws up and down by under a MiB over such a run.
constexpr double kAllowedGrowthKib = 2048;

TEST(LongRun, AMinuteOfFramesEndsCleanlyWithResidentMemoryFlat) {
    Session session;
    const ProbedRun run =
        runProbed({OSKREL_PROGRAM},
                  programEnvironment(session, {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2"}),
                  {}, kFrames, kSettledFrame, session.launch());
    ASSERT_TRUE(exitedWith(run.ending, 0, run.standardError)) << run.hang;
    EXPECT_TRUE(wroteNothingOfItsOwn(run.standardError));
    ASSERT_EQ(run.figures.at(Figure::Frames), kFrames);
    ASSERT_GT(run.figures.at(Figure::MarkRssKib), 0) << "no mark at frame " << kSettledFrame;
    const double growth = run.figures.at(Figure::RssGrowthKib);
    const double mapped = run.figures.at(Figure::DataGrowthKib);
    std::printf("resident memory: %.0f KiB at frame %ld, %.0f KiB at frame %ld, growth %.0f KiB; "
                "memory mapped to write in grew %.0f KiB\n",
                run.figures.at(Figure::MarkRssKib), kSettledFrame,
                run.figures.at(Figure::LastRssKib), kFrames, growth, mapped);
    // Memory held grows both. Where the driver's heap saws up and down across pages it had not
    // touched yet (as on an emulated machine, whose slower renderer threads keep other frames in
    // flight), only what is resident grows, within what it already had.
    judge(memoryLedger(growth, mapped, kAllowedGrowthKib));
}

} // namespace
