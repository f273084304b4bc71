// The one rule for every timed expectation of the tests: the program is judged by what it did (its
// frames, the frames its own sleeps held back, the events SDL handed it and what it drew after a
// quit, the CPU it used), never by how long a busy machine took. A wall-clock limit only ends a
// wait for a program that hangs, and then says how long the program waited for a CPU meanwhile.
#pragma once

#include "harness/pace.h"
#include "probed_run.h"
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

// The README's promise: once SDL has handed it a request to quit, the program draws no frame and is
// gone within this much of its own time (running or sleeping; not waiting for a CPU). On a machine
// so slow (an emulated one) that it takes longer, what is held to it is the program's doing: its
// own sleeps, its running beyond what its start took there, and its waits on others beyond what
// its other threads waited for a CPU and its desktop was busy meanwhile.
constexpr std::chrono::seconds kQuitWithin{2};
// Only ends a wait for a program that hangs...
constexpr std::chrono::seconds kHangLimit{static_cast<long>(kHangLimitSeconds)};
// ...or a run of `frames` frames that does.
constexpr std::chrono::milliseconds hangLimitFor(long frames) {
    return kHangLimit + std::chrono::milliseconds(static_cast<long>(
                            static_cast<double>(frames) * kHangLimitSecondsAFrame * 1000));
}

// A stretch of frames, their middle interval `median` (seconds), `heldBack` of them held back by
// the program's own sleeps, against the refresh rates it may keep to (Hz). It passes within the
// tolerance of one of them. It fails when faster than the fastest of them, always. Slower than
// that, it passes only where no frame of the stretch was held back: the presents came late and the
// machine was the limit (a compositor or an X server kept from a CPU, a renderer that can't draw
// so many). A program that keeps a slower schedule than the one SDL reports holds frames back.
::testing::AssertionResult keepsToOneOf(double median, long heldBack,
                                        const std::vector<double> &ratesHz, double tolerance);

// The probe's report of a program asked to quit: SDL handed it the request, it drew no frame
// after, and it was gone within kQuitWithin of its own time, or of its doing, as above.
::testing::AssertionResult quitByItsOwnTime(const Report &figures);
