// A long unpaced run of the program on SDL's offscreen driver: it keeps going, ends cleanly on a
// quit, and its memory stays flat.
#include "support/probed_run.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr long kFrames = 100000;
constexpr long kSettledFrame = 1000;
constexpr double kAllowedGrowthKib = 1024;

TEST(LongRun, HundredThousandFramesEndCleanlyWithResidentMemoryFlat) {
    TempDir home;
    // Mesa's softpipe draws each frame before the next begins. Its llvmpipe queues unpaced frames
    // for its threads with nothing to hold the program back (2.5 GB after 100,000 frames with two
    // threads) and its heap saws up and down by tens of MiB: figures of the driver, not of the
    // program.
    const ProbedRun run = runProbed(
        {OSKREL_PROGRAM},
        sessionEnvironment(home, {"SDL_VIDEODRIVER=offscreen", "GALLIUM_DRIVER=softpipe"}), {},
        kFrames, kSettledFrame, 30min);
    ASSERT_TRUE(run.ending) << "still running after 30 minutes";
    EXPECT_TRUE(run.ending->exited && run.ending->status == 0) << describe(*run.ending);
    EXPECT_EQ(run.standardError, "");
    ASSERT_EQ(run.figures.at("frames"), kFrames);
    const double growth = run.figures.at("last_rss_kib") - run.figures.at("mark_rss_kib");
    std::printf("resident memory: %.0f KiB at frame %ld, %.0f KiB at frame %ld, growth %.0f KiB\n",
                run.figures.at("mark_rss_kib"), kSettledFrame, run.figures.at("last_rss_kib"),
                kFrames, growth);
    EXPECT_LE(growth, kAllowedGrowthKib)
        << "resident memory grew from " << run.figures.at("mark_rss_kib") << " KiB at frame "
        << kSettledFrame << " to " << run.figures.at("last_rss_kib") << " KiB at frame " << kFrames;
}

} // namespace
