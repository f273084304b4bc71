// The frame-time graph of bench/graph.sh, drawn from the frame log of a short real run of the
// program: a picture of the size asked for, with the run's presents in it.
#include "harness/instruments.h"
#include "support/png_image.h"
#include "support/probed_run.h"
#include "support/process.h"
#include "support/program_checks.h"
#include "support/session.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr long kFrames = 60;
constexpr int kWidth = 900; // pixels
constexpr int kHeight = 400;

// The points of the presents are green (#009000, smoothed at their edges); nothing else in the
// graph is.
bool isPresentsGreen(std::uint32_t argb) {
    const int red = static_cast<int>((argb >> 16) & 0xff);
    const int green = static_cast<int>((argb >> 8) & 0xff);
    const int blue = static_cast<int>(argb & 0xff);
    return green - std::max(red, blue) > 60;
}

TEST(Graph, DrawsAShortRunAtTheSizeAskedForWithItsPresentsInIt) {
    try {
        requireProgram("gnuplot", "gnuplot-nox");
    } catch (const CannotTestHere &missing) {
        GTEST_SKIP() << missing.what();
    }
    TempDir work;
    Session session;
    const std::string log = work.path() + "/frames";
    const ProbedRun run =
        runProbed({OSKREL_PROGRAM},
                  programEnvironment(session, {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2",
                                               std::string(kProbeFrameLog) + "=" + log}),
                  {}, kFrames, 0, session.launch());
    ASSERT_TRUE(exitedWith(run.ending, 0, run.standardError)) << run.hang;
    const std::string picture = work.path() + "/pace.png";
    Child graph({OSKREL_GRAPH, OSKREL_BUILD_DIR, picture,
                 std::to_string(kWidth) + "x" + std::to_string(kHeight), "a short run=" + log},
                environmentWithoutSanitizers());
    const std::optional<Ending> drawn = graph.waitFor(kHangLimit);
    ASSERT_TRUE(exitedWith(drawn, 0, graph.standardError()));
    const std::optional<ArgbImage> image = readPng(picture);
    if (!image) {
        FAIL() << "no PNG at " << picture << "; graph.sh said: " << graph.standardOutput();
    }
    EXPECT_EQ(image->width, kWidth);
    EXPECT_EQ(image->height, kHeight);
    // A point is a few pixels across; the legend's own sample is one point.
    EXPECT_GT(std::count_if(image->pixels.begin(), image->pixels.end(), isPresentsGreen), kFrames)
        << "hardly a point of the run's presents in the picture";
}

} // namespace
