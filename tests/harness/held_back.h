// Frames of a frame log that a sleep of the program's made miss the refresh after the present
// before them: the frame probe counts them over a run (its held_back), the tests over a stretch of
// one. Where the sleep was asked to end, the frame's own work from there reached past that refresh,
// at the rate SDL reported then, though the frame took no longer than the one before it. A machine
// that wakes the program late, or a frame slower than the last, is not the sleep's doing; nor is a
// present that returns late by itself, nor a frame whose own work takes a refresh or more (as on
// an emulated machine), which misses it with or without the sleep. A sleep asked to end a refresh
// or more after the frame before began holds the frame back too.
#pragma once

#include "harness/instruments.h"
#include "harness/pace.h"

#include <algorithm>

// When frame i started: when the loop woke, or else when the present before returned.
inline double startOf(const LoggedFrame *frames, long i) {
    const LoggedFrame &frame = frames[i];
    return frame.slept > 0 ? frame.woke : frames[i - 1].presented;
}

// How long frame i took from its start to its present's call.
inline double workOf(const LoggedFrame *frames, long i) {
    return frames[i].called - startOf(frames, i);
}

// The refresh interval SDL reported when frame i was presented, in seconds; where it reported
// none, the program keeps to 60 Hz.
inline double refreshOf(const LoggedFrame *frames, long i) {
    return refreshIntervalAt(frames[i].reportedHz);
}

// Of frames[from, to) (from 2 on: each needs two before it), those held back.
inline long heldBack(const LoggedFrame *frames, long from, long to) {
    long count = 0;
    for (long i = from < 2 ? 2 : from; i < to; ++i) {
        const LoggedFrame &frame = frames[i];
        if (frame.slept > 0) {
            const double work = workOf(frames, i);
            const double refresh = refreshOf(frames, i - 1);
            const bool late = frame.sleepUntil + work >= frames[i - 1].presented + refresh;
            // Or it was asked to end a refresh or more after the frame before began, whatever the
            // present before did: behind a display that waits only for the flip before (the
            // console's), a present returns well after the refresh it met, and a loop slower
            // than the display misses none by the rule above. What the machine kept the program
            // waiting for a CPU, as the frame before began, is not the sleep's.
            const double waitedAsItBegan =
                frames[i - 1].calledWaited - frames[i - 2].presentedWaited;
            const bool scheduledLate =
                frame.sleepUntil - startOf(frames, i - 1) - waitedAsItBegan >=
                std::max(refresh, refreshOf(frames, i));
            count += (late && work <= workOf(frames, i - 1) && work < refresh) ||
                             (scheduledLate && work < refresh)
                         ? 1
                         : 0;
        }
    }
    return count;
}
