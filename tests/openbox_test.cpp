// The program under a real X window manager (openbox), in what only a window manager shows: an
// iconified window draws nothing at all, takes up where it stopped when it is shown again, and
// still ends cleanly when asked to.
#include "scene.h"
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/probed_run.h"
#include "support/program_checks.h"
#include "support/scene_reset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr long kFramesFirst = 10; // seen before the window is iconified, and after it is shown

// The program on openbox, with the frame probe counting its frames.
class OnOpenbox : public ::testing::Test, protected OnDesktop {
  protected:
    void SetUp() override { takeDesktop(*desktopRow("Openbox")); }

    ::testing::AssertionResult start(std::vector<std::string> variables = {}) {
        variables.push_back(count.setting());
        return desktop->start(variables);
    }

    TempDir work;
    LiveFrameCount count{work.path() + "/frames-so-far"};
};

// Where frame n (from 1) draws its first edge, from vertex 0 to vertex 1, by the program's own
// passes run here from a fresh start.
std::array<int, 4> firstEdgeOfFrame(int n) {
    resetScene();
    startScene();
    for (int frame = 0; frame < n; ++frame) {
        prepareFrame();
    }
    return {static_cast<int>(vx[0]), static_cast<int>(vy[0]), static_cast<int>(vx[1]),
            static_cast<int>(vy[1])};
}

TEST_F(OnOpenbox, AnIconifiedWindowDrawsNothingAndTheCubeGoesOnWhereItStopped) {
    const std::string log = work.path() + "/frames";
    ASSERT_TRUE(start({std::string(kProbeFrameLog) + "=" + log}));
    ASSERT_TRUE(count.waitFor(kFramesFirst, desktop->program().pid()));
    ASSERT_EQ(desktop->hide(), Unseen::Told);
    // Measured from when SDL hands the program the window manager's word.
    ASSERT_TRUE(count.waitUntilToldHidden(kHangLimit));
    const double hiddenFrom = frameLogClockNow();
    std::this_thread::sleep_for(2s);
    const double hiddenTo = frameLogClockNow();
    const long framesWhenShown = count.frames();
    desktop->show();
    ASSERT_TRUE(count.waitFor(framesWhenShown + kFramesFirst, desktop->program().pid()))
        << "once shown again";
    expectQuitsWhenAsked(*desktop);
    EXPECT_EQ(desktop->report().at(Figure::FramesWhileToldHidden), 0)
        << "frames presented once SDL had told the program its window was iconified";

    const std::vector<LoggedFrame> frames = readFrameLog(log);
    int before = 0, during = 0, after = 0;
    for (const LoggedFrame &frame : frames) {
        (frame.presented < hiddenFrom ? before : frame.presented <= hiddenTo ? during : after)++;
    }
    std::printf("%d frames shown, %d while iconified for 2 s, %d shown again\n", before, during,
                after);
    EXPECT_GE(before, kFramesFirst);
    EXPECT_EQ(during, 0) << "frames were presented while nobody could see them";
    EXPECT_GE(after, kFramesFirst) << "the cube did not go on when the window was shown again";
    // Every frame has the next angle of the sequence: none was skipped while iconified.
    for (size_t i = 0; i < frames.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        ASSERT_EQ(frames[i].firstLine, firstEdgeOfFrame(n))
            << "frame " << n << " of " << frames.size() << " (" << before
            << " before iconifying) is not the next of the sequence";
    }
}

class QuittingWhileIconified : public OnOpenbox,
                               public ::testing::WithParamInterface<UserAction> {};

TEST_P(QuittingWhileIconified, EndsWithStatusZeroWithinTwoSeconds) {
    ASSERT_TRUE(start());
    ASSERT_EQ(desktop->hide(), Unseen::Told);
    // Asked once it waits for the window to show again.
    ASSERT_TRUE(count.waitUntilToldHidden(kHangLimit)) << "while iconified";
    expectQuitsWhenAsked(*desktop, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Requests, QuittingWhileIconified, ::testing::ValuesIn(requestsToQuit()),
                         CaseName());

} // namespace
