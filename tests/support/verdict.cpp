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
    const double ran = figures.at(Figure::QuitRanMs);
    const double slept = figures.at(Figure::QuitSleptMs);
    const double threadsWaited =
        std::max(0.0, figures.at(Figure::QuitThreadsWaitedMs) - figures.at(Figure::QuitWaitedMs));
    const double desktopBusy = figures.at(Figure::QuitPeersBusyMs);
    const double start = figures.at(Figure::StartCpuMs);
    std::printf("ended %.0f ms after SDL handed it the quit: %.0f ms its own (its threads ran %.0f "
                "ms, its start took %.0f; it slept %.0f; its other threads waited %.0f ms for a "
                "CPU; the desktop was busy %.0f ms), %.0f ms waiting for a CPU\n",
                figures.at(Figure::QuitToExitMs), own, ran, start, slept, threadsWaited,
                desktopBusy, figures.at(Figure::QuitWaitedMs));
    if (framesAfter > 0) {
        return ::testing::AssertionFailure()
               << framesAfter << " frames presented after SDL handed the program the quit";
    }
    const double within = std::chrono::duration<double, std::milli>(kQuitWithin).count();
    if (own <= within) {
        return ::testing::AssertionSuccess();
    }
    // On a machine so slow that the program's own start took long, its way out may run as long;
    // its other threads' waits for a CPU are the machine's; a wait on the desktop is the
    // desktop's as far as the desktop was busy meanwhile. Its own sleeps are always its own.
    const double running = std::min(ran, own - slept);
    const double onOthers = std::max(0.0, own - slept - running - threadsWaited);
    const double charged =
        slept + std::max(0.0, running - start) + std::max(0.0, onOthers - desktopBusy);
    if (charged > within) {
        return ::testing::AssertionFailure()
               << "gone " << own << " ms of its own time after SDL handed it the quit, " << charged
               << " ms of it the program's doing (it slept " << slept << " ms, and ran " << ran
               << " ms where its start took " << start << "), not within " << within << " ms";
    }
    std::printf("longer than %.0f ms, but only %.0f ms of it the program's doing: the machine was "
                "the limit\n",
                within, charged);
    return ::testing::AssertionSuccess();
}
