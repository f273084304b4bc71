// The pace the tests hold the program to, every limit derived from the display's refresh, and the
// numbers of the scenarios it is measured in: read by the pace and desktop tests, the frame probe,
// and the scripts (through the figures tool, from kPaceLimits). The program's own settings are
// never read here: a change of its rule shows as a failure.
#pragma once

// Neither SDL's offscreen driver nor Xvfb reports a refresh rate, and the program then takes 60 Hz.
constexpr double kRefreshRate = 60;           // Hz
constexpr double kRefresh = 1 / kRefreshRate; // seconds
// The rate the program keeps to where SDL reported `reportedHz` (0: none), and its interval.
constexpr double refreshRateAt(int reportedHz) {
    return reportedHz > 0 ? reportedHz : kRefreshRate;
}
constexpr double refreshIntervalAt(int reportedHz) {
    return 1 / refreshRateAt(reportedHz);
}
// The faster rate an output is set to and back from, as a gaming monitor's.
constexpr double kRaisedRefreshRate = 144; // Hz

// A frame may start a sixteenth of a refresh early, and no earlier: so that a display that queues
// frames fills its queue and has the pace back.
constexpr double kLeadPart = 16;
// The soonest a frame may start after the one before it started, in seconds (15.625 ms at 60 Hz).
// Each frame starts after the present before it returned, so the next present but one returns no
// sooner than this after a present, however late any frame was: no burst makes up a late one.
constexpr double soonestNextStart(double refresh) {
    return refresh - refresh / kLeadPart;
}
constexpr double kEarliestNextStart = soonestNextStart(kRefresh);
// Where presents don't wait, the most frames a second (64 at 60 Hz), and in any one second, which
// can catch one present more at its edge.
constexpr double kMostFramesASecond = 1 / kEarliestNextStart;
constexpr double kMostPresentsInAnySecond = static_cast<long>(kMostFramesASecond) + 1;

// The pace the display sets: the middle interval between presents keeps within this share of a
// refresh (Xvfb's own stand-in for vsync runs at 62.5 a second), and, counted over seconds, no
// slower than this where nothing holds the program up.
constexpr double kPaceTolerance = 0.10;
constexpr double kFewestFramesASecond = 55;
// On a desktop, whose output may be at any rate: a compositor that times frames in whole
// milliseconds (62.5 a second at 60 Hz) and the schedule's sixteenth ahead where presents don't
// wait (151.6 a second at 144 Hz) both keep within this share of the output's refresh.
constexpr double kDesktopPaceTolerance = 0.15;

// The stall of the queued display's scenario, in milliseconds: it empties a queue of four frames at
// 60 Hz, and ends late in a refresh.
constexpr double kStallMs = 313;

// The refresh change's scenario on a desktop with modes: after each change the pace settles for
// this long, then is measured over the next stretch (seconds).
constexpr double kRefreshSettleSeconds = 3;
constexpr double kRefreshMeasuredSeconds = 2;

// Only ends a wait for a program that hangs, in the tests and the scripts alike: far beyond what a
// correct one takes on the slowest machine the suite runs on (an emulated one on a busy host).
constexpr double kHangLimitSeconds = 90;
// And a run of many frames may take this much longer a frame: about what one takes there.
constexpr double kHangLimitSecondsAFrame = 0.1;

// The limits and scenario numbers above, by the names the scripts read them by.
struct PaceLimit {
    const char *name;
    double value;
};
constexpr PaceLimit kPaceLimits[] = {
    {"refresh_hz", kRefreshRate},
    {"raised_refresh_hz", kRaisedRefreshRate},
    {"lead_part", kLeadPart},
    {"most_frames_a_second", kMostFramesASecond},
    {"most_presents_in_any_second", kMostPresentsInAnySecond},
    {"fewest_frames_a_second", kFewestFramesASecond},
    {"desktop_pace_tolerance", kDesktopPaceTolerance},
    {"stall_ms", kStallMs},
    {"refresh_settle_s", kRefreshSettleSeconds},
    {"refresh_measured_s", kRefreshMeasuredSeconds},
    {"hang_limit_s", kHangLimitSeconds},
};
