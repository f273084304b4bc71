// The program on an X desktop as its user has one: the desktop's screensaver still starts while
// the cube turns, and under a real window manager (openbox) an iconified window draws nothing and
// takes no CPU, takes up where it stopped when it is shown again, and still ends cleanly when asked
// to.
#include "scene.h"
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/probed_run.h"
#include "support/program_checks.h"
#include "support/scene_reset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Limits that only end a wait for what never comes: the window manager's answer, frames, the
// screensaver (which comes on after kScreenSaverTimeout without input).
constexpr auto kAnswerLimit = 10s;
constexpr auto kFramesLimit = 20s;
constexpr auto kScreenSaverLimit = 20s;
constexpr int kScreenSaverTimeout = 2; // seconds, set on the server
// The program has stopped drawing once no frame has come for this long: fifteen refreshes.
constexpr auto kStillFor = 250ms;
constexpr long kFramesFirst = 10; // seen before the window is iconified, and after it is shown
// A window nobody sees takes no CPU: a loop that waits for events takes none, one that polls for
// them takes a core.
constexpr auto kHiddenFor = 2s;
constexpr double kMostCpuShareHidden = 0.05;

// A private X server with a window manager on it, and the program on it with the frame probe
// counting its frames.
class OnXDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop = std::make_unique<XDesktop>(XDesktop::WindowManager::Openbox);
    }

    ::testing::AssertionResult start(std::vector<std::string> variables = {}) {
        variables.push_back(count.setting());
        variables.push_back(std::string(kProbeReport) + "=" + work.path() + "/report");
        return desktop->start(variables, {OSKREL_FRAME_PROBE});
    }

    // Waits until the program has drawn no frame for kStillFor.
    ::testing::AssertionResult waitUntilDrawingStops() {
        const auto deadline = Clock::now() + kFramesLimit;
        long seen = count.frames();
        auto still = Clock::now();
        while (Clock::now() - still < kStillFor) {
            if (Clock::now() >= deadline) {
                return ::testing::AssertionFailure()
                       << "frames kept coming for " << kFramesLimit.count() << " s";
            }
            std::this_thread::sleep_for(10ms);
            if (const long now = count.frames(); now != seen) {
                seen = now;
                still = Clock::now();
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Iconifies the window and waits until the window manager has it iconic.
    ::testing::AssertionResult iconify() {
        const Window shown = desktop->window();
        desktop->x().iconify(shown);
        const auto deadline = Clock::now() + kAnswerLimit;
        while (!desktop->x().isIconic(shown)) {
            if (Clock::now() >= deadline) {
                return ::testing::AssertionFailure()
                       << "not iconic " << kAnswerLimit.count() << " s after the request";
            }
            std::this_thread::sleep_for(20ms);
        }
        return ::testing::AssertionSuccess();
    }

    TempDir work;
    LiveFrameCount count{work.path() + "/frames-so-far"};
    std::unique_ptr<XDesktop> desktop;
};

TEST_F(OnXDesktop, TheScreensaverStillStartsWhileTheCubeTurns) {
    desktop->x().setScreenSaverTimeout(kScreenSaverTimeout);
    ASSERT_TRUE(start());
    const auto deadline = Clock::now() + kScreenSaverLimit;
    while (!desktop->x().screenSaverOn() && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(desktop->x().screenSaverOn())
        << "the screensaver was kept off while the cube turned";
    EXPECT_TRUE(desktop->program().running());
}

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

TEST_F(OnXDesktop, AnIconifiedWindowDrawsNothingAndTheCubeGoesOnWhereItStopped) {
    const std::string log = work.path() + "/frames";
    ASSERT_TRUE(start({std::string(kProbeFrameLog) + "=" + log}));
    ASSERT_TRUE(count.waitFor(kFramesFirst, kFramesLimit));
    ASSERT_TRUE(iconify());
    // A frame begun before the program took the window manager's events may still come.
    ASSERT_TRUE(waitUntilDrawingStops()) << "while iconified";
    const double hiddenFrom = frameLogClockNow();
    std::this_thread::sleep_for(2s);
    const double hiddenTo = frameLogClockNow();
    const long framesWhenShown = count.frames();
    desktop->x().show(desktop->window());
    ASSERT_TRUE(desktop->x().waitForWindow(kTitle, kAnswerLimit)) << "not shown again";
    ASSERT_TRUE(count.waitFor(framesWhenShown + kFramesFirst, kFramesLimit)) << "once shown again";
    expectQuitsWhenAsked(*desktop);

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

TEST_F(OnXDesktop, AnIconifiedWindowTakesNoCpu) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(count.waitFor(kFramesFirst, kFramesLimit));
    ASSERT_TRUE(iconify());
    ASSERT_TRUE(waitUntilDrawingStops()) << "while iconified";
    const double share = cpuShareOver(desktop->program().pid(), kHiddenFor);
    std::printf("iconified for %.0f s: %.1f%% of a core\n",
                std::chrono::duration<double>(kHiddenFor).count(), share * 100);
    EXPECT_LE(share, kMostCpuShareHidden) << "an iconified window took CPU";
    expectQuitsWhenAsked(*desktop);
}

class QuittingWhileIconified : public OnXDesktop, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuittingWhileIconified, EndsWithStatusZeroWithinTwoSeconds) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(iconify());
    // Asked once it waits for the window to show again.
    ASSERT_TRUE(waitUntilDrawingStops()) << "while iconified";
    expectQuitsWhenAsked(*desktop, GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(Requests, QuittingWhileIconified, ::testing::ValuesIn(kQuitRequests),
                         CaseName());

// With the window focused, as its user has it: Escape ends the program as a close does, and no
// other key does anything.
class Pressing : public OnXDesktop, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Pressing, OnlyEscapeEndsTheProgram) {
    expectKeyAnswered(*desktop, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Keys, Pressing, ::testing::ValuesIn(kKeys), CaseName());

} // namespace
