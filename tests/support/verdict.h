// The one rule for every timed expectation of the tests: the program is judged by what it did (its
// frames, the frames its own sleeps held back, the events SDL handed it and what it drew after a
// quit, the CPU it used), never by how long a busy machine took. A wall-clock limit only ends a
// wait for a program that hangs, and then says how long the program waited for a CPU meanwhile.
//
// Each rule is a function of figures, which a test may make up, and returns its ledger: every term
// it weighed, the figure each came from, whether it counts against the program or is the
// machine's, and the verdict. The ledger is printed with every result; what a rule can't judge on
// this machine (the machine was the limit) is a skip that says why, never a pass.
#pragma once

#include "desktop.h"
#include "harness/pace.h"
#include "probed_run.h"
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The README's promise: once SDL has handed it a request to quit, the program draws no frame and is
// gone within this much of its own time (running or sleeping; not waiting for a CPU). On a machine
// so slow (an emulated one) that it takes longer, what is held to it is the program's doing: its
// own sleeps, its running beyond what its start took there, and its waits on others beyond what
// its other threads waited for a CPU and its desktop was busy meanwhile.
constexpr std::chrono::seconds kQuitWithin{2};

// What a rule weighed, and what it found.
class Ledger {
  public:
    // Not judged here: by the machine's doing (it was the limit), or by the desktop's (it keeps
    // from the program what the rule weighs).
    enum class Verdict : std::uint8_t { Passed, Failed, NotJudged, NotJudgedOnThisDesktop };
    // How a term counts: against the program, as the machine's (or the desktop's), or only as the
    // mark it is held to.
    enum class Side : std::uint8_t { Charged, Excused, Mark };
    struct Term {
        Side side = Side::Mark;
        std::string name;
        double value = 0;
        std::string unit;
        std::string from; // the figures it came from
    };

    explicit Ledger(std::string rule) : rule_(std::move(rule)) {}
    Ledger &charged(std::string name, double amount, std::string unit, std::string from);
    Ledger &excused(std::string name, double amount, std::string unit, std::string from);
    Ledger &mark(std::string name, double amount, std::string unit, std::string from = "");
    // The verdict, and why; a later one replaces an earlier.
    Ledger &passed(std::string reason);
    Ledger &failed(std::string reason);
    Ledger &notJudged(std::string reason);
    Ledger &notJudgedOnThisDesktop(std::string reason);

    Verdict verdict() const { return verdict_; }
    const std::string &why() const { return why_; }
    const std::vector<Term> &terms() const { return terms_; }
    // The term of that name (a test of a rule reads its ledger); throws where there is none.
    double value(const std::string &name) const;
    // The whole ledger, a line a term after the verdict's.
    std::string text() const;

  private:
    Ledger &add(Side side, std::string name, double amount, std::string unit, std::string from);
    Ledger &decide(Verdict outcome, std::string reason);
    std::string rule_;
    std::vector<Term> terms_;
    Verdict verdict_ = Verdict::NotJudged;
    std::string why_ = "nothing weighed";
};

// What starts the text of a ledger whose rule the machine kept from judging: CI counts the tests
// skipped so.
constexpr const char *kNotJudgedHere = "not judged on this machine";
// What starts the line of a test that started the program a second time, the first start having
// failed for a cause outside the program that the line names: CI lists them beside those.
constexpr const char *kStartedAgain = "the program started again";

// Prints the ledger; a failed one fails the test, and one the rule could not judge skips it, with
// the ledger as the reason (a test that failed elsewhere stays failed).
void judge(const Ledger &ledger);

// The pace of a stretch of frames: their middle interval `median` (seconds), `heldBack` of them
// held back by the program's own sleeps, and where their time went (`times`), against the refresh
// rates it may keep to (Hz). It passes within the tolerance of one of them; it fails faster than
// the fastest of them, always. Slower, it fails where a frame was held back (a program that keeps a
// slower schedule than the one SDL reports holds frames back), or where a frame's own time (all but
// what the program waited for a CPU and what the present waited off it) is itself beyond what the
// slowest of them allows: its sleeps, its work. Run by an `emulator` (Keeper::emulator()), its
// running is the emulator's as much as its own, and only its sleeps and other waits are its own.
// Else the machine or the display held the frames up (a compositor or an X server kept from a
// CPU, a renderer that can't draw so many): not judged.
Ledger paceLedger(double median, long heldBack, const FrameTimes &times,
                  const std::vector<double> &ratesHz, double tolerance,
                  const std::string &emulator = "");

// The probe's report of a program asked to quit: SDL handed it the request, it drew no frame
// after, and it was gone within kQuitWithin of its own time, or of its doing, as above; beyond
// kQuitWithin of its own time with less than that of its doing, the machine was the limit: not
// judged. Run by an `emulator` (Keeper::emulator()), its waits on others beyond those are the
// emulator's as much as its own, and no figure tells them apart: not its doing.
Ledger quitLedger(const Report &figures, const std::string &emulator = "");

// A program asked to quit before it has its window, seen from outside (SDL has handed it nothing
// that the probe could time): from the signal to its end it took `tookMs`, `waitedForCpuMs` of
// them waiting for a CPU, the machine's time; the rest, its own, is held to kQuitWithin.
Ledger quitBeforeTheWindowLedger(double tookMs, double waitedForCpuMs);

// A display that queues frames, from two seconds after a stall (the queued display's report): the
// presents that waited for the refresh, of those that no sleep of the program's made late (at
// least `leastShareWaiting` of them), and their rate, within [`fewestASecond`, `mostASecond`].
// Faster fails always; where the machine made most presents late, drawn flat out, too few are
// left to tell the program's pace: not judged, and a slower rate is then the machine's too.
Ledger queueLedger(const Report &queue, double leastShareWaiting, double fewestASecond,
                   double mostASecond);

// What a window took over a stretch: its share of a core, and the frames it presented.
struct WindowUse {
    double share = 0;
    double framesASecond = 0;
};

// A window nobody sees, hidden as `how` says, against what the same program took shown in the
// same run. Told: it draws nothing once told (`framesWhileTold`), and takes no more than a quarter
// of its shown share (events only; a loop that polls takes a core). Held back: fewer frames than
// shown, each costing no more than three shown ones (SDL's wait for a held-back frame costs
// beside the frame; measured about 2 on sway), else the compositor held nothing back: not judged.
// Unsaid: nothing to judge by.
Ledger hiddenWindowLedger(Unseen how, const WindowUse &shown, const WindowUse &hidden,
                          double framesWhileTold);

// Memory over a minute of frames from a settled frame on: what is resident grows by no more than
// `mostGrowthKib`, or else only within memory already mapped to write in (pages first touched, as
// on an emulated machine), which itself grows by no more than that: memory held grows both.
Ledger memoryLedger(double residentGrowthKib, double mappedGrowthKib, double mostGrowthKib);
