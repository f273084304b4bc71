// Prints the pace's limits for the scripts, as one line of name-value pairs (a report's form), so
// that bench/pace.sh judges by the same limits as the tests.
#include "harness/pace.h"

#include <cstdio>

int main() {
    std::printf("refresh_hz %g most_frames_a_second %g most_presents_in_any_second %g "
                "fewest_frames_a_second %g\n",
                kRefreshRate, kMostFramesASecond, kMostPresentsInAnySecond, kFewestFramesASecond);
    return 0;
}
