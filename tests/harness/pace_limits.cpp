// Prints the pace's limits and scenario numbers for the scripts, as one line of name-value pairs (a
// report's form), so that they judge and measure by the same numbers as the tests.
#include "harness/pace.h"

#include <cstdio>

int main() {
    std::printf("refresh_hz %g raised_refresh_hz %g lead_part %g most_frames_a_second %g "
                "most_presents_in_any_second %g fewest_frames_a_second %g "
                "desktop_pace_tolerance %g stall_ms %g refresh_settle_s %g refresh_measured_s %g "
                "hang_limit_s %g\n",
                kRefreshRate, kRaisedRefreshRate, kLeadPart, kMostFramesASecond,
                kMostPresentsInAnySecond, kFewestFramesASecond, kDesktopPaceTolerance, kStallMs,
                kRefreshSettleSeconds, kRefreshMeasuredSeconds, kHangLimitSeconds);
    return 0;
}
