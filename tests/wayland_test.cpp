// The program itself, started as its own process on a private headless sway: SDL's Wayland driver,
// as a user of a native Wayland desktop gets it.
#include "harness/pace.h"
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/probed_run.h"
#include "support/program_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// On a workspace that isn't shown the compositor sends the window no frame callbacks, and SDL
// says nothing of it; its presents wait longer, and it draws a part of its frames: 2% of a core
// on SDL 2.26, 6% on SDL 2.32 and on SDL 3, where it takes about 19% shown. A loop that drew on
// at the display's pace would take that much.
constexpr auto kHiddenFor = 2s;
constexpr auto kSettleLimit = 1s; // for the presents begun before the switch
constexpr double kMostCpuShareHidden = 0.10;

// What the desktop matches a running app id against: the entry's StartupWMClass.
std::string startupWmClass() {
    std::ifstream entry(OSKREL_DESKTOP_ENTRY);
    std::string line;
    while (std::getline(entry, line)) {
        if (line.rfind("StartupWMClass=", 0) == 0) {
            return line.substr(line.find('=') + 1);
        }
    }
    return "";
}

// One compositor for the suite.
using OnSway = OnSharedDesktop<SwayDesktop>;

TEST_F(OnSway, WindowIs640By512AndFloatsUnderTheDesktopEntrysName) {
    ASSERT_TRUE(desktop->start());
    const auto shown = desktop->view();
    if (!shown) {
        FAIL() << "the window went away";
    }
    const SwayView &view = *shown;
    // A tiling compositor fills its workspace with a window that asks for no fixed size.
    EXPECT_EQ(view.width, 640);
    EXPECT_EQ(view.height, 512);
    EXPECT_TRUE(view.floating) << "the window is tiled";
    const std::string entryName =
        std::regex_replace(OSKREL_DESKTOP_ENTRY, std::regex(R"(^.*/|\.desktop$)"), "");
    EXPECT_TRUE(view.appId == startupWmClass() || view.appId == entryName)
        << "app id " << view.appId << " names neither " << entryName << ".desktop nor its "
        << "StartupWMClass " << startupWmClass();
    expectQuitsWhenAsked(*desktop);
}

TEST_F(OnSway, ScreenshotShowsTheCubeInTwoColours) {
    ASSERT_TRUE(desktop->start());
    const auto picture = desktop->picture();
    if (!picture) {
        FAIL() << "no screenshot of the window";
    }
    expectCubePicture(*picture);
    expectQuitsWhenAsked(*desktop);
}

TEST_F(OnSway, TheWindowLeavesTheSessionFreeToGoIdleAndLock) {
    ASSERT_TRUE(desktop->start());
    const auto view = desktop->view();
    if (!view) {
        FAIL() << "the window went away";
    }
    EXPECT_FALSE(view->inhibitsIdle) << "the window keeps the output on and the session unlocked";
    expectQuitsWhenAsked(*desktop);
}

TEST_F(OnSway, OnAWorkspaceThatIsNotShownItTakesLittleCpu) {
    ASSERT_TRUE(desktop->start());
    desktop->sway().command("workspace 2");
    std::this_thread::sleep_for(kSettleLimit);
    const double share = cpuShareOver(desktop->program().pid(), kHiddenFor);
    desktop->sway().command("workspace 1");
    std::printf("on a workspace not shown for %.0f s: %.1f%% of a core\n",
                std::chrono::duration<double>(kHiddenFor).count(), share * 100);
    EXPECT_LE(share, kMostCpuShareHidden) << "a window nobody sees took as much CPU as a shown one";
    expectQuitsWhenAsked(*desktop);
}

// The output's mode changes while the cube turns, up and back down. A few seconds after each
// change the cube turns a step a refresh at the output's new rate, wherever SDL reports it (SDL 3's
// compatibility layer). SDL 2.26 and 2.32 go on reporting the rate they started with; there the
// pace is that rate's or the output's, and nothing slower or faster.
constexpr auto kAfterChange = 3s;
constexpr auto kPaceMeasuredFor = 2s;
constexpr double kModeChangeTolerance = 0.15; // of the refresh interval
constexpr int kRaisedRefreshHz = 144;

void setRefresh(Sway &sway, int hz) {
    sway.command("output HEADLESS-1 mode 1024x768@" + std::to_string(hz) + "Hz");
}

TEST_F(OnSway, AfterTheOutputsRefreshChangesThePaceIsTheNewRateWhereSdlReportsIt) {
    const std::string log = desktop->files() + "/refresh-frames";
    const std::string report = desktop->files() + "/refresh-report";
    setRefresh(desktop->sway(), static_cast<int>(kRefreshRate));
    ASSERT_TRUE(desktop->start(
        {std::string(kProbeFrameLog) + "=" + log, std::string(kProbeReport) + "=" + report},
        {OSKREL_FRAME_PROBE}));
    struct Phase {
        int outputHz;
        double from, to; // by the frame log's clock
    };
    std::vector<Phase> phases;
    for (const int hz : {kRaisedRefreshHz, static_cast<int>(kRefreshRate)}) {
        setRefresh(desktop->sway(), hz);
        std::this_thread::sleep_for(kAfterChange);
        const double from = frameLogClockNow();
        std::this_thread::sleep_for(kPaceMeasuredFor);
        phases.push_back({hz, from, frameLogClockNow()});
    }
    expectQuitsWhenAsked(*desktop);
    setRefresh(desktop->sway(), static_cast<int>(kRefreshRate));
    const std::vector<LoggedFrame> frames = readFrameLog(log);
    for (const Phase &phase : phases) {
        std::vector<double> intervals;
        int reportedHz = 0;
        for (size_t i = 1; i < frames.size(); ++i) {
            if (frames[i - 1].presented >= phase.from && frames[i].presented <= phase.to) {
                intervals.push_back(frames[i].presented - frames[i - 1].presented);
                reportedHz = std::max(reportedHz, frames[i].reportedHz);
            }
        }
        ASSERT_FALSE(intervals.empty()) << "no frames at " << phase.outputHz << " Hz";
        const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
        std::nth_element(intervals.begin(), middle, intervals.end());
        const double median = *middle;
        std::printf("output at %d Hz, SDL reports %d Hz: %zu frames in %.0f s, median interval "
                    "%.2f ms (%.1f a second)\n",
                    phase.outputHz, reportedHz, intervals.size() + 1, phase.to - phase.from,
                    median * 1e3, 1 / median);
        const auto paceOf = [&](double hz) {
            return std::abs(median - 1 / hz) <= kModeChangeTolerance / hz;
        };
        if (reportedHz == phase.outputHz) {
            EXPECT_TRUE(paceOf(phase.outputHz))
                << "SDL reports the output's " << phase.outputHz << " Hz, and the cube turns a "
                << "step every " << median * 1e3 << " ms";
        } else {
            // Where SDL reports no rate, the program keeps to 60 Hz.
            const double reportedOrDefault = reportedHz > 0 ? reportedHz : kRefreshRate;
            EXPECT_TRUE(paceOf(reportedOrDefault) || paceOf(phase.outputHz))
                << "SDL reports " << reportedHz << " Hz with the output at " << phase.outputHz
                << " Hz, and the cube turns a step every " << median * 1e3 << " ms";
        }
    }
}

class QuittingOnSway : public OnSway, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuittingOnSway, EndsWithStatusZeroWithinTwoSeconds) {
    ASSERT_TRUE(desktop->start());
    expectQuitsWhenAsked(*desktop, GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(Requests, QuittingOnSway, ::testing::ValuesIn(kQuitRequests), CaseName());

// A virtual keyboard's keys go to the window sway has focused: the program's, once it maps.
class PressingOnSway : public OnSway, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PressingOnSway, OnlyEscapeEndsTheProgram) {
    expectKeyAnswered(*desktop, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Keys, PressingOnSway, ::testing::ValuesIn(kKeys), CaseName());

} // namespace
