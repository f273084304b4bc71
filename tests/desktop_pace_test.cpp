// The program's pace on every desktop it is tested on, as rows (support/desktop.h): a step a
// refresh of the output, also once the output's rate changes under the window.
#include "harness/pace.h"
#include "support/case_name.h"
#include "support/desktop.h"
#include "support/probed_run.h"
#include "support/program_checks.h"
#include "support/verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Where presents wait, the display sets the pace; where they don't (Xorg's dummy driver), the
// program keeps to the rate SDL reports. Either way the cube turns a step a refresh.
TEST_P(OnEveryDesktop, TurnsAStepARefreshOfTheOutput) {
    constexpr auto kMeasuredFor = 3s;
    ASSERT_TRUE(desktop->start());
    std::this_thread::sleep_for(kMeasuredFor);
    expectQuitsWhenAsked(*desktop);
    const Report figures = desktop->report();
    ASSERT_FALSE(figures.empty()) << "the probe wrote no report";
    const double median = figures.at(Figure::MedianIntervalMs) / 1e3;
    std::printf("output at %.0f Hz: %.0f frames, %.1f a second, median interval %.2f ms, %.0f held "
                "back\n",
                GetParam().refreshHz, figures.at(Figure::Frames), figures.at(Figure::Fps),
                median * 1e3, figures.at(Figure::HeldBack));
    judge(paceLedger(median, static_cast<long>(figures.at(Figure::HeldBack)), frameTimesIn(figures),
                     {GetParam().refreshHz}, kDesktopPaceTolerance,
                     Keeper::ofThisProcess().emulator()));
}

// The output's mode changes while the cube turns, and back. A few seconds after each change, on
// Wayland, the cube turns a step a refresh at the output's new rate wherever SDL reports it. Where
// SDL goes on reporting the rate it started with, and on X11, where SDL 3 holds presents to the
// rate it started with even once it reports another, the pace is that rate's or the output's new
// one, and nothing faster; nothing slower either, but where the machine held the presents up.
TEST_P(OnEveryDesktop, AfterTheOutputsRefreshChangesThePaceIsTheNewRateWhereSdlReportsIt) {
    constexpr std::chrono::duration<double> kAfterChange{kRefreshSettleSeconds};
    constexpr std::chrono::duration<double> kPaceMeasuredFor{kRefreshMeasuredSeconds};
    const double startHz = GetParam().refreshHz;
    const double otherHz = startHz == kRefreshRate ? kRaisedRefreshRate : kRefreshRate;
    SKIP_WHERE_LACKING(GetParam(), Ability::Modes);
    desktop->setRefresh(startHz);
    const std::string log = desktop->files() + "/refresh-frames";
    ASSERT_TRUE(desktop->start({std::string(kProbeFrameLog) + "=" + log}));
    const std::optional<WindowSeen> seen = desktop->window();
    if (!seen) {
        FAIL() << "the window went away";
    }
    const bool onX11 = seen->x11;
    struct Phase {
        double outputHz;
        double from, to; // by the frame log's clock
    };
    std::vector<Phase> phases;
    for (const double hz : {otherHz, startHz}) {
        desktop->setRefresh(hz);
        std::this_thread::sleep_for(kAfterChange);
        const double from = frameLogClockNow();
        std::this_thread::sleep_for(kPaceMeasuredFor);
        phases.push_back({hz, from, frameLogClockNow()});
    }
    expectQuitsWhenAsked(*desktop);
    const std::vector<LoggedFrame> frames = readFrameLog(log);
    const std::string emulator = Keeper::ofThisProcess().emulator();
    for (const Phase &phase : phases) {
        const LogSpan span = spanOf(frames, phase.from, phase.to);
        ASSERT_GT(span.frames, 1) << "no frames at " << phase.outputHz << " Hz";
        const double median = span.medianInterval;
        std::printf("on %s, output at %.0f Hz, SDL reports %d Hz: %ld frames in %.0f s, median "
                    "interval %.2f ms (%.1f a second), %ld held back\n",
                    onX11 ? "X11" : "Wayland", phase.outputHz, span.reportedHz, span.frames,
                    phase.to - phase.from, median * 1e3, 1 / median, span.heldBack);
        if (!onX11 && span.reportedHz == std::lround(phase.outputHz)) {
            // SDL reports the output's rate.
            judge(paceLedger(median, span.heldBack, span.times, {phase.outputHz},
                             kDesktopPaceTolerance, emulator));
        } else {
            judge(paceLedger(median, span.heldBack, span.times,
                             {refreshRateAt(span.reportedHz), startHz, phase.outputHz},
                             kDesktopPaceTolerance, emulator));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnEveryDesktop, ::testing::ValuesIn(kDesktops), CaseName());

} // namespace
