// The one rule for every timed expectation: what the program did, not how long the machine took.
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

::testing::AssertionResult keepsToOneOf(double median, long heldBack,
                                        const std::vector<double> &ratesHz, double tolerance) {
    const auto said = [&](::testing::AssertionResult result) {
        result << "the cube turns a step every " << median * 1e3 << " ms, " << heldBack
               << " frames held back by the program's sleeps; a refresh at";
        for (const double hz : ratesHz) {
            result << " " << hz;
        }
        return result << " Hz";
    };
    if (std::any_of(ratesHz.begin(), ratesHz.end(),
                    [&](double hz) { return std::abs(median - 1 / hz) <= tolerance / hz; })) {
        return ::testing::AssertionSuccess();
    }
    const double fastest = *std::max_element(ratesHz.begin(), ratesHz.end());
    if (median < (1 - tolerance) / fastest) {
        return said(::testing::AssertionFailure()) << ": faster than any of them";
    }
    if (heldBack == 0) {
        std::printf("slower than %.0f Hz with no frame held back: the machine was the limit\n",
                    fastest);
        return ::testing::AssertionSuccess();
    }
    return said(::testing::AssertionFailure());
}

::testing::AssertionResult quitByItsOwnTime(const Report &figures) {
    if (figures.empty()) {
        return ::testing::AssertionFailure() << "the probe wrote no report";
    }
    const double framesAfter = figures.at(Figure::FramesAfterQuit);
    if (framesAfter < 0) {
        return ::testing::AssertionFailure() << "SDL handed the program no request to quit";
    }
    const double own = figures.at(Figure::QuitOwnMs);
    std::printf("ended %.0f ms after SDL handed it the quit: %.0f ms its own (its threads ran %.0f "
                "ms), %.0f ms waiting for a CPU\n",
                figures.at(Figure::QuitToExitMs), own, figures.at(Figure::QuitRanMs),
                figures.at(Figure::QuitWaitedMs));
    if (framesAfter > 0) {
        return ::testing::AssertionFailure()
               << framesAfter << " frames presented after SDL handed the program the quit";
    }
    const double within = std::chrono::duration<double, std::milli>(kQuitWithin).count();
    const double ran = figures.at(Figure::QuitRanMs);
    // Running takes as long as the machine is slow (the quitting thread may wait for its other
    // threads' work); sleeping and waiting on other processes is the program's choice.
    if (own - std::min(own, ran) > within) {
        return ::testing::AssertionFailure()
               << "gone " << own << " ms of its own time after SDL handed it the quit (its threads "
               << "ran " << ran << " ms meanwhile, and " << figures.at(Figure::QuitWaitedMs)
               << " ms waiting for a CPU besides), not within " << within << " ms";
    }
    if (own > within) {
        std::printf("longer than %.0f ms, but its threads ran %.0f ms of it on a CPU, leaving "
                    "%.0f ms asleep or waiting on others: the machine was the limit\n",
                    within, ran, own - std::min(own, ran));
    }
    return ::testing::AssertionSuccess();
}
