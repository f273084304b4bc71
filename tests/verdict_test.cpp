// The rules that weigh the program's timing (support/verdict.h), each on made-up figures: as a
// quiet machine gives them, as a busy one and an emulated one do, and as each planted fault that
// the rule is there to catch does. A table of cases a rule.
#include "harness/held_back.h"
#include "harness/instruments.h"
#include "harness/pace.h"
#include "support/case_name.h"
#include "support/verdict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using Verdict = Ledger::Verdict;

// Prints the ledger, and passes where the rule found what the case expects.
::testing::AssertionResult found(const Ledger &ledger, Verdict expected) {
    std::printf("%s", ledger.text().c_str());
    if (ledger.verdict() == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not the verdict the case expects";
}

// Where a frame's time went, as the probe reports it, in milliseconds.
struct FrameTimesMs {
    double ran = 0;
    double sleptOrWaited = 0;
    double waitedForCpu = 0;
    double display = 0;
    FrameTimes inSeconds() const {
        return {(ran + sleptOrWaited) / 1e3, ran / 1e3, sleptOrWaited / 1e3, waitedForCpu / 1e3,
                display / 1e3};
    }
};

struct PaceCase {
    const char *name = "";
    double medianMs = 0;
    long heldBack = 0;
    FrameTimesMs times;
    std::vector<double> ratesHz;
    double tolerance = kPaceTolerance;
    Verdict verdict = Verdict::Passed;
    const char *emulator = "";
    friend std::ostream &operator<<(std::ostream &out, const PaceCase &tested) {
        return out << tested.name;
    }
};

class PaceRule : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PaceRule, WeighsTheMiddleIntervalTheFramesHeldBackAndEachFramesOwnTime) {
    const PaceCase &tested = GetParam();
    EXPECT_TRUE(found(paceLedger(tested.medianMs / 1e3, tested.heldBack, tested.times.inSeconds(),
                                 tested.ratesHz, tested.tolerance, tested.emulator),
                      tested.verdict));
}

INSTANTIATE_TEST_SUITE_P(
    Machines, PaceRule,
    ::testing::Values(
        PaceCase{"Quiet", 16.67, 0, {0.4, 0.1, 0, 16.1}, {kRefreshRate}},
        PaceCase{"XvfbsStandInRunningFast", 16.0, 0, {0.4, 15.2, 0, 0.4}, {kRefreshRate}},
        // SDL's software renderer on one CPU shared with two busy loops: 33.8 frames a second,
        // the loop kept from a CPU as long as it slept.
        PaceCase{"BusySlowerWithNoneHeldBack",
                 29.6,
                 0,
                 {0.9, 14.6, 13.1, 1.0},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::NotJudged},
        // Held up in the present: a compositor kept from a CPU.
        PaceCase{"BusyDisplay",
                 25.0,
                 0,
                 {0.5, 0.2, 1.0, 23.3},
                 {kRefreshRate},
                 kDesktopPaceTolerance,
                 Verdict::NotJudged},
        // A frame's work takes longer than a refresh, emulated, as it takes five times the CPU.
        PaceCase{"EmulatedSlowerWithNoneHeldBack",
                 33.6,
                 0,
                 {21.0, 1.2, 2.0, 9.4},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::NotJudged,
                 "/usr/bin/qemu-aarch64-static"},
        PaceCase{"SwayRaisedTo144Hz",
                 6.9,
                 0,
                 {0.4, 0.1, 0, 6.4},
                 {kRaisedRefreshRate},
                 kDesktopPaceTolerance},
        // Keeping 60 Hz while the output is at 144 Hz: its own sleeps fill a 60 Hz refresh.
        PaceCase{"OneOfSeveralRates",
                 16.4,
                 0,
                 {0.4, 15.3, 0, 0.7},
                 {kRaisedRefreshRate, kRefreshRate},
                 kDesktopPaceTolerance}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    PlantedFaults, PaceRule,
    ::testing::Values(
        // no-pace-sleep, where presents don't wait: thousands of frames a second.
        PaceCase{"NoPaceSleep",
                 0.3,
                 0,
                 {0.2, 0, 0, 0.1},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::Failed},
        // a-fifth-slower: its schedule is a fifth longer than a refresh, and its sleeps hold
        // frames back from the refresh they would have made.
        PaceCase{"AFifthSlower",
                 20.0,
                 240,
                 {0.4, 19.2, 0, 0.4},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::Failed},
        // Slower than a busy machine could excuse once one frame was held back.
        PaceCase{"SlowerWithOneHeldBack",
                 29.6,
                 1,
                 {0.9, 14.6, 13.1, 1.0},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::Failed},
        // A sleep of 33 ms after each present, not the loop's, which the probe doesn't see as its
        // own (it is SDL's SDL_Delay): quiet, busy, and emulated.
        PaceCase{"SleepsAfterEachPresent",
                 33.6,
                 0,
                 {0.4, 33.1, 0, 0.1},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::Failed},
        PaceCase{"SleepsAfterEachPresentBusy",
                 41.0,
                 0,
                 {0.4, 33.1, 7.0, 0.5},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::Failed},
        PaceCase{"SleepsAfterEachPresentEmulated",
                 40.0,
                 0,
                 {4.0, 33.2, 2.0, 0.8},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::Failed,
                 "/usr/bin/qemu-aarch64-static"},
        // Work of its own that takes two refreshes, on a machine that gives it a CPU at once.
        PaceCase{"WorkOfTwoRefreshes",
                 33.4,
                 0,
                 {33.0, 0.1, 0, 0.3},
                 {kRefreshRate},
                 kPaceTolerance,
                 Verdict::Failed}),
    CaseName());

// A frame after a sleep of the program's, at 60 Hz, in milliseconds from the return of the present
// before it: when the sleep was asked to end and when it did, and the frame's work from there to
// its present; the frame before it took `workBefore`.
struct HeldBackCase {
    const char *name = "";
    double workBefore = 0;
    double sleepUntil = 0;
    double woke = 0;
    double work = 0;
    long heldBack = 0;
    double presentBefore = 0.5; // how long the present before took to return
    friend std::ostream &operator<<(std::ostream &out, const HeldBackCase &tested) {
        return out << tested.name;
    }
};

class HeldBackFrames : public ::testing::TestWithParam<HeldBackCase> {};

TEST_P(HeldBackFrames, AreThoseTheSleepMadeMissTheRefresh) {
    const HeldBackCase &tested = GetParam();
    constexpr double kMs = 1e-3;
    constexpr double kPresentTakes = 0.5 * kMs;
    std::vector<LoggedFrame> frames(3);
    for (LoggedFrame &frame : frames) {
        frame.reportedHz = static_cast<int>(kRefreshRate);
    }
    frames[1].slept = frames[1].sleepUntil = frames[1].woke = 10 * kMs;
    frames[1].called = frames[1].woke + tested.workBefore * kMs;
    frames[1].presented = frames[1].called + tested.presentBefore * kMs;
    const double after = frames[1].presented;
    frames[2].sleepUntil = after + tested.sleepUntil * kMs;
    frames[2].woke = after + tested.woke * kMs;
    frames[2].slept = tested.woke * kMs;
    frames[2].called = frames[2].woke + tested.work * kMs;
    frames[2].presented = frames[2].called + kPresentTakes;
    EXPECT_EQ(heldBack(frames.data(), 2, 3), tested.heldBack);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HeldBackFrames,
    ::testing::Values(
        // no-lead: asleep until the refresh itself, so 2 ms of work miss it.
        HeldBackCase{"SleptUntilTheRefresh", 2, 16, 16, 2, 1},
        HeldBackCase{"SleptWithALead", 2, 12, 12, 2, 0},
        HeldBackCase{"WokenLateByTheMachine", 2, 12, 20, 2, 0},
        HeldBackCase{"SlowerThanTheFrameBefore", 1, 12, 12, 6, 0},
        // Emulated: a frame's work alone takes more than a refresh, sleep or none.
        HeldBackCase{"WorkLongerThanARefresh", 20, 1, 1, 19, 0},
        // Behind a display that waits for the flip before (the console), whose present returns
        // 5.5 ms after its call: a sleep asked to end 20.5 ms after the frame before began (a
        // loop a fifth slower than the display) holds it back; one 15.5 ms after doesn't.
        HeldBackCase{"ScheduledPastTheRefreshBehindAFlip", 5, 10, 10, 5, 1, 5.5},
        HeldBackCase{"ScheduledWithALeadBehindAFlip", 5, 5, 5, 5, 0, 5.5}),
    CaseName());

// A quit's figures, as the frame probe reports them, in milliseconds.
struct QuitFigures {
    double own = 0;           // its own time from the quit to its exit
    double waited = 0;        // the quitting thread's wait for a CPU meanwhile
    double slept = 0;         // its sleeps
    double ran = 0;           // all its threads' running
    double threadsWaited = 0; // all its threads' waits for a CPU
    double desktopBusy = 0;   // its desktop's processes' running and waits
    double start = 0;         // what its threads ran from its start to its first frame
    double framesAfter = 0;
    double onDisk = 0; // all its threads' waits for the disk, where the kernel counts them
};

Report reportOf(const QuitFigures &quit) {
    return Report(
        std::map<std::string, double>{{nameOf(Figure::QuitOwnMs), quit.own},
                                      {nameOf(Figure::QuitWaitedMs), quit.waited},
                                      {nameOf(Figure::QuitSleptMs), quit.slept},
                                      {nameOf(Figure::QuitRanMs), quit.ran},
                                      {nameOf(Figure::QuitThreadsWaitedMs), quit.threadsWaited},
                                      {nameOf(Figure::QuitPeersBusyMs), quit.desktopBusy},
                                      {nameOf(Figure::QuitDiskWaitedMs), quit.onDisk},
                                      {nameOf(Figure::StartCpuMs), quit.start},
                                      {nameOf(Figure::FramesAfterQuit), quit.framesAfter},
                                      {nameOf(Figure::QuitToExitMs), quit.own + quit.waited}});
}

struct QuitCase {
    const char *name = "";
    QuitFigures figures;
    Verdict verdict = Verdict::Passed;
    double charged = -1;       // what the ledger charges the program, where the case says
    const char *emulator = ""; // what runs the program, where an emulator does
    friend std::ostream &operator<<(std::ostream &out, const QuitCase &tested) {
        return out << tested.name;
    }
};

class QuitRule : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitRule, ChargesTheProgramWithItsOwnDoingOnly) {
    const QuitCase &tested = GetParam();
    const Ledger ledger = quitLedger(reportOf(tested.figures), tested.emulator);
    EXPECT_TRUE(found(ledger, tested.verdict));
    if (tested.charged >= 0) {
        EXPECT_DOUBLE_EQ(ledger.value("charged to the program"), tested.charged) << ledger.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, QuitRule,
    ::testing::Values(
        QuitCase{"Quiet", {40, 2, 0, 20, 2, 6, 146, 0}},
        // 2.5 s of its own time, 2.4 s of it waiting on others while its other threads waited
        // 400 ms for a CPU and its desktop was busy 120 ms: 1,880 ms its doing.
        QuitCase{"BusyWithinWhatIsItsDoing",
                 {2500, 100, 0, 100, 500, 120, 200, 0},
                 Verdict::NotJudged,
                 1880},
        // The same with its other threads' waits 200 ms: 2,080 ms its doing.
        QuitCase{"BusyBeyondWhatIsItsDoing",
                 {2500, 100, 0, 100, 300, 120, 200, 0},
                 Verdict::Failed,
                 2080},
        // Emulated: its threads ran 4 s on the way out, less than its start took, and waited
        // 5.5 s for a CPU besides.
        QuitCase{"Emulated", {5400, 300, 0, 4000, 5800, 400, 4500, 0}, Verdict::NotJudged, 0},
        // Beside a machine busy with its disk: of 4.9 s, 2.2 s running, 1.8 s waiting for a CPU
        // and 2.7 s on others, 2.6 s of those the threads' waits for pages and files from the
        // disk. Where the kernel doesn't count them, the same quit is charged 2.6 s.
        QuitCase{"WaitingForTheDisk",
                 {4891, 1766, 0, 2190, 1766, 101, 2190, 0, 2620},
                 Verdict::NotJudged,
                 0},
        QuitCase{"WaitingForTheDiskUncounted",
                 {4891, 1766, 0, 2190, 1766, 101, 2190, 0, 0},
                 Verdict::Failed,
                 2600},
        // Emulated, beside a busy machine: 2.2 s of its 2.5 s on others, none of it for a CPU, the
        // disk or its desktop. The emulator's own waits are among them, so none is charged; the
        // same figures from a machine that runs the program itself are 2,043 ms its doing.
        QuitCase{"RunByAnEmulator",
                 {2532, 308, 0, 305, 414, 78, 4500, 0},
                 Verdict::NotJudged,
                 0,
                 "/usr/bin/qemu-aarch64-static"},
        QuitCase{"RunNatively", {2532, 308, 0, 305, 414, 78, 4500, 0}, Verdict::Failed, 2043}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    PlantedFaults, QuitRule,
    ::testing::Values(
        // quit-waits-3s: a sleep of its own after the quit, charged however busy the machine.
        QuitCase{"QuitWaits3s", {3040, 2, 3000, 25, 500, 900, 146, 0}, Verdict::Failed, 3000},
        QuitCase{"QuitWaits3sRunByAnEmulator",
                 {3900, 300, 3000, 600, 900, 400, 4500, 0},
                 Verdict::Failed,
                 3000,
                 "/usr/bin/qemu-aarch64-static"},
        QuitCase{"AFrameAfterTheQuit", {40, 2, 0, 20, 2, 6, 146, 1}, Verdict::Failed},
        // escape-ignored: SDL handed it no request to quit that it took.
        QuitCase{"NoQuitTaken", {0, 0, 0, 0, 0, 0, 146, -1}, Verdict::Failed}),
    CaseName());

struct QueueCase {
    const char *name = "";
    double presents = 0;
    double lateByTheMachine = 0;
    double waitedShare = 0;
    double fps = 0;
    double refreshHz = kRefreshRate;
    Verdict verdict = Verdict::Passed;
    friend std::ostream &operator<<(std::ostream &out, const QueueCase &tested) {
        return out << tested.name;
    }
};

class QueueRule : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueRule, WeighsThePresentsThatNoSleepOfItsOwnMadeLate) {
    const QueueCase &tested = GetParam();
    const Report queue(
        std::map<std::string, double>{{kQueuePresents, tested.presents},
                                      {kQueueLateByTheMachine, tested.lateByTheMachine},
                                      {kQueueWaitedShare, tested.waitedShare},
                                      {kQueueFps, tested.fps},
                                      {kQueuePausedMs, 0}});
    const double scale = tested.refreshHz / kRefreshRate;
    EXPECT_TRUE(found(
        queueLedger(queue, 0.9, kFewestFramesASecond * scale, kMostPresentsInAnySecond * scale),
        tested.verdict));
}

INSTANTIATE_TEST_SUITE_P(
    Machines, QueueRule,
    ::testing::Values(QueueCase{"Quiet", 180, 0, 0.98, 60.0},
                      QueueCase{"BusyWithSomePresentsLate", 180, 20, 0.92, 59.0},
                      // At 144 Hz emulated, drawn flat out and still behind.
                      QueueCase{"EmulatedMostPresentsLate", 432, 402, 0.85, 100.0,
                                kRaisedRefreshRate, Verdict::NotJudged}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    PlantedFaults, QueueRule,
    ::testing::Values(
        // no-lead: a schedule of exactly a refresh never fills the queue again.
        QueueCase{"NoLead", 180, 0, 0.3, 60.0, kRefreshRate, Verdict::Failed},
        QueueCase{"FasterThanTheDisplay", 180, 0, 0.95, 70.0, kRefreshRate, Verdict::Failed},
        QueueCase{"SlowerThoughItsPresentsWaited", 180, 0, 0.95, 50.0, kRefreshRate,
                  Verdict::Failed}),
    CaseName());

struct HiddenCase {
    const char *name = "";
    Unseen how = Unseen::Told;
    WindowUse shown;
    WindowUse hidden;
    double framesWhileTold = 0;
    Verdict verdict = Verdict::Passed;
    friend std::ostream &operator<<(std::ostream &out, const HiddenCase &tested) {
        return out << tested.name;
    }
};

class HiddenWindowRule : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenWindowRule, HoldsWhatItTakesHiddenToWhatItTookShown) {
    const HiddenCase &tested = GetParam();
    EXPECT_TRUE(
        found(hiddenWindowLedger(tested.how, tested.shown, tested.hidden, tested.framesWhileTold),
              tested.verdict));
}

INSTANTIATE_TEST_SUITE_P(
    Machines, HiddenWindowRule,
    ::testing::Values(
        HiddenCase{"IconifiedQuiet", Unseen::Told, {0.12, 62}, {0.0, 0}},
        // Emulated: 7.5% of a core with no frame drawn, where shown it took 83%.
        HiddenCase{"IconifiedEmulated", Unseen::Told, {0.83, 30}, {0.075, 0}},
        // sway holds SDL 2.26's frames back to 3 a second.
        HiddenCase{"HeldBackQuiet", Unseen::HeldBack, {0.23, 62}, {0.025, 3}},
        HiddenCase{"HeldBackEmulated", Unseen::HeldBack, {0.72, 40}, {0.38, 25}},
        HiddenCase{"HeldBackByNothing",
                   Unseen::HeldBack,
                   {0.20, 62},
                   {0.20, 62},
                   0,
                   Verdict::NotJudgedOnThisDesktop},
        HiddenCase{
            "Unsaid", Unseen::Unsaid, {0.19, 62}, {0.19, 62}, 0, Verdict::NotJudgedOnThisDesktop}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    PlantedFaults, HiddenWindowRule,
    ::testing::Values(
        // polling-while-hidden: no frame, but a core spent asking for events.
        HiddenCase{"PollingWhileIconified", Unseen::Told, {0.12, 62}, {1.0, 0}, 0, Verdict::Failed},
        HiddenCase{"DrawingOnceTold", Unseen::Told, {0.12, 62}, {0.02, 10}, 20, Verdict::Failed},
        HiddenCase{
            "SpinningWhileHeldBack", Unseen::HeldBack, {0.23, 62}, {1.0, 3}, 0, Verdict::Failed}),
    CaseName());

struct MemoryCase {
    const char *name = "";
    double residentGrowthKib = 0;
    double mappedGrowthKib = 0;
    Verdict verdict = Verdict::Passed;
    friend std::ostream &operator<<(std::ostream &out, const MemoryCase &tested) {
        return out << tested.name;
    }
};

class MemoryRule : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryRule, TellsMemoryHeldFromPagesFirstTouched) {
    const MemoryCase &tested = GetParam();
    EXPECT_TRUE(found(memoryLedger(tested.residentGrowthKib, tested.mappedGrowthKib, 2048),
                      tested.verdict));
}

INSTANTIATE_TEST_SUITE_P(Machines, MemoryRule,
                         ::testing::Values(MemoryCase{"Quiet", -212, 0},
                                           // Emulated Debian 13 on arm64.
                                           MemoryCase{"EmulatedPagesFirstTouched", 2396, 0}),
                         CaseName());

INSTANTIATE_TEST_SUITE_P(PlantedFaults, MemoryRule,
                         ::testing::Values(MemoryCase{"TextureEveryFrame", 12276, 12000,
                                                      Verdict::Failed}),
                         CaseName());

} // namespace
