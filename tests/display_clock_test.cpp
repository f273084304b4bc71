// The queued display's clock, on made-up readings of the program: it stops only for what the
// machine kept the program waiting, and never while a present waits on the display.
#include "harness/display_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using Clock = DisplayClock::Clock;

const Clock::time_point kStart = Clock::time_point(1000s);

struct LookCase {
    const char *name = "";
    Clock::duration after{};  // the look, after the present before returned
    Clock::duration waited{}; // what the threads waited for a CPU meanwhile
    Clock::duration ran{};    // and ran
    Clock::duration shown{};  // the display's time at the look, after that return
};

TEST(DisplayClock, StopsForTheMachineOnlyAsFarAsItMadeThePresentLate) {
    constexpr Clock::duration kInterval = 16ms;
    const LookCase cases[] = {
        // Nothing waited: the clock is the machine's.
        {"on time", 10ms, 0ms, 5ms, 10ms},
        // A wait for a CPU that the program's lead took up made nothing late.
        {"a wait within the lead", 12ms, 4ms, 5ms, 12ms},
        // One that made it late stops the clock until a refresh after the return, no further.
        {"a wait past the refresh", 19ms, 5ms, 5ms, 16ms},
        // So does running past a refresh, as a machine too slow to draw a frame in one.
        {"running past the refresh", 30ms, 0ms, 30ms, 16ms},
        // Past the refresh by more than the machine held it up: the rest is the program's.
        {"late by its own doing", 40ms, 2ms, 5ms, 38ms},
    };
    for (const LookCase &tested : cases) {
        DisplayClock clock(kInterval, {kStart, 0ms, 0ms});
        clock.returned(kStart, {kStart, 0ms, 0ms});
        const Clock::time_point shown =
            clock.now({kStart + tested.after, tested.waited, tested.ran});
        EXPECT_EQ(shown - kStart, tested.shown) << tested.name;
    }
}

// The queued display's hang on an emulated machine: after the refresh rose, the next refresh lay
// past the point the clock was held at, and each look of the wait, counted as the program running
// past a refresh, held it there again. A present that waits returns at the refresh.
TEST(DisplayClock, APresentThatWaitsReturnsAtTheRefreshWhateverTheProgramRuns) {
    constexpr Clock::duration kInterval = 7ms; // 144 Hz, near enough
    DisplayClock clock(kInterval, {kStart, 0ms, 0ms});
    clock.returned(kStart, {kStart, 0ms, 0ms});
    // The next present comes 20 ms on, its threads having run all of it: held at a refresh after
    // the return.
    Clock::time_point machine = kStart + 20ms;
    Clock::duration ran = 20ms;
    ASSERT_EQ(clock.now({machine, 0ms, ran}), kStart + kInterval);
    // The refresh that makes room is 10 ms after the return, on the old rate's grid. Meanwhile a
    // renderer's thread runs all the while, each look runs too, and the machine wakes the present
    // 1 ms late.
    const Clock::time_point refresh = kStart + 10ms;
    const Clock::duration pausedBefore = clock.paused();
    int sleeps = 0;
    const auto sleepUntil = [&](Clock::time_point until) {
        if (++sleeps == 100) {
            throw std::runtime_error("the wait never reached the refresh, in 100 sleeps");
        }
        const Clock::time_point woke = std::max(machine, until) + 1ms;
        ran += woke - machine;
        machine = woke;
    };
    const auto read = [&] {
        machine += 100us;
        ran += 2 * 100us;
        return ProgramReading{machine, 0ms, ran};
    };
    Clock::time_point returned;
    ASSERT_NO_THROW(returned = clock.waitUntil(refresh, sleepUntil, read));
    EXPECT_EQ(returned, refresh);
    EXPECT_EQ(sleeps, 1);
    // The clock stopped for the late wake alone, the machine's doing.
    EXPECT_EQ(clock.paused() - pausedBefore, 1ms + 100us);
}

} // namespace
