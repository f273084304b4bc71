// The clock of the queued display (doubles/queued_display.cpp), apart from its readings of the
// program, so that its rules can be tried on made-up ones. It runs on the machine's clock, and
// stops while the machine keeps the program from presenting: the time the program's threads spent
// waiting for a CPU, and the time they ran past a refresh since the present before returned (a
// machine too slow to draw a frame within a refresh), so far as that made a present later than a
// refresh after the one before. A present that waits for room waits on the display, and stops
// nothing.
#pragma once

#include <algorithm>
#include <chrono>

// What the display reads of the program at a look: the machine's time, and how long its threads
// have waited for a CPU and run on one, all together, so far.
struct ProgramReading {
    std::chrono::steady_clock::time_point at;
    std::chrono::steady_clock::duration waitedForCpu{};
    std::chrono::steady_clock::duration ranOnCpu{};
};

class DisplayClock {
  public:
    using Clock = std::chrono::steady_clock;

    DisplayClock(Clock::duration refresh, const ProgramReading &atLoad)
        : interval_(refresh), waitedSoFar_(atLoad.waitedForCpu), ranAtReturn_(atLoad.ranOnCpu) {}

    // The display's time at a look while the program is on its own, drawing or sleeping: what its
    // threads waited for a CPU since the last look, or ran past a refresh since the present
    // before returned, stops the clock, as far as it made this present later than a refresh
    // after the one before returned.
    Clock::time_point now(const ProgramReading &reading) {
        const Clock::duration waitedSinceLook = reading.waitedForCpu - waitedSoFar_;
        waitedSoFar_ = reading.waitedForCpu;
        const Clock::duration overran =
            std::max(reading.ranOnCpu - ranAtReturn_ - interval_, Clock::duration::zero());
        const Clock::duration overranSinceLook = overran - overranSoFar_;
        overranSoFar_ = overran;
        const Clock::duration late = reading.at - paused_ - (lastReturn_ + interval_);
        paused_ += std::clamp(waitedSinceLook + overranSinceLook, Clock::duration::zero(),
                              std::max(late, Clock::duration::zero()));
        return reading.at - paused_;
    }

    // A present that waits for room returns at `refresh`, by this clock: `sleepUntil` sleeps
    // until a time of the machine's, `read` reads the program again. Nothing its threads do
    // meanwhile stops the clock (were it stopped by their running, the wait's own looks would
    // stop it for good), and a wake that the machine held back past the refresh is the machine's
    // doing.
    template <typename SleepUntil, typename Read>
    Clock::time_point waitUntil(Clock::time_point refresh, SleepUntil sleepUntil, Read read) {
        ProgramReading reading = read();
        while (reading.at - paused_ < refresh) {
            sleepUntil(refresh + paused_);
            reading = read();
        }
        paused_ = reading.at - refresh;
        waitedSoFar_ = reading.waitedForCpu;
        return refresh;
    }

    // A present returns at `at`, by this clock.
    void returned(Clock::time_point at, const ProgramReading &reading) {
        lastReturn_ = at;
        ranAtReturn_ = reading.ranOnCpu;
        overranSoFar_ = Clock::duration::zero();
    }

    void setInterval(Clock::duration refresh) { interval_ = refresh; }
    Clock::duration interval() const { return interval_; }
    // How long the clock has stopped so far: a time of this clock's, plus this, is the machine's.
    Clock::duration paused() const { return paused_; }

  private:
    Clock::duration interval_;
    Clock::duration paused_{};
    Clock::duration waitedSoFar_;
    Clock::time_point lastReturn_;   // of the present before, by this clock
    Clock::duration ranAtReturn_;    // the threads' running time then
    Clock::duration overranSoFar_{}; // of their running since, what lay past a refresh
};
