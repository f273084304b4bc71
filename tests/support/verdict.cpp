// The one rule for every timed expectation: what the program did, not how long the machine took.
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace {

// Whole numbers and those from 100 up lose their decimals, the others keep two: 60 gives "60",
// 59.94 gives "59.94", 143.86 gives "144". The rounding is for the text alone; the rules compare
// the full values.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text,
                  std::abs(value) >= 100 || value == std::round(value) ? "%.0f" : "%.2f", value);
    return text;
}

// Rates of 60 and 59.94 give "60, 59.94"; no rates give an empty string.
std::string listOf(const std::vector<double> &rates) {
    std::string list;
    for (const double hz : rates) {
        list += (list.empty() ? "" : ", ") + number(hz);
    }
    return list;
}

} // namespace

// Terms keep the order they are added in, which is the order text() prints them in. It returns the
// ledger itself so that calls chain.
Ledger &Ledger::add(Side side, std::string name, double amount, std::string unit,
                    std::string from) {
    terms_.push_back({side, std::move(name), amount, std::move(unit), std::move(from)});
    return *this;
}

Ledger &Ledger::charged(std::string name, double amount, std::string unit, std::string from) {
    return add(Side::Charged, std::move(name), amount, std::move(unit), std::move(from));
}

Ledger &Ledger::excused(std::string name, double amount, std::string unit, std::string from) {
    return add(Side::Excused, std::move(name), amount, std::move(unit), std::move(from));
}

Ledger &Ledger::mark(std::string name, double amount, std::string unit, std::string from) {
    return add(Side::Mark, std::move(name), amount, std::move(unit), std::move(from));
}

// Each call replaces the verdict before it. The rules below end with `return ledger.passed(...)`
// and the like: the reference it hands back is copied into their Ledger result, so nothing refers
// to the local one.
Ledger &Ledger::decide(Verdict outcome, std::string reason) {
    verdict_ = outcome;
    why_ = std::move(reason);
    return *this;
}

Ledger &Ledger::passed(std::string reason) {
    return decide(Verdict::Passed, std::move(reason));
}

Ledger &Ledger::failed(std::string reason) {
    return decide(Verdict::Failed, std::move(reason));
}

Ledger &Ledger::notJudged(std::string reason) {
    return decide(Verdict::NotJudged, std::move(reason));
}

Ledger &Ledger::notJudgedOnThisDesktop(std::string reason) {
    return decide(Verdict::NotJudgedOnThisDesktop, std::move(reason));
}

// Matches the whole name and takes the first of two alike. Some names depend on the run: under an
// emulator paceLedger's "its running" is "its running, emulated", and asking for the other one
// throws.
double Ledger::value(const std::string &name) const {
    const auto found = std::find_if(terms_.begin(), terms_.end(),
                                    [&](const Term &term) { return term.name == name; });
    if (found == terms_.end()) {
        throw std::out_of_range("the ledger of " + rule_ + " has no term " + name);
    }
    return found->value;
}

std::string Ledger::text() const {
    // Indexed by the enum's value, as `kSides` is by Side's, so the strings must stand in the
    // order of the enumerators; a new enumerator needs its string here.
    static const char *const kVerdicts[] = {"passed", "FAILED", kNotJudgedHere,
                                            "not judged on this desktop"};
    static const char *const kSides[] = {"charged", "excused", "mark"};
    std::ostringstream text;
    text << kVerdicts[static_cast<int>(verdict_)] << ": " << rule_ << ": " << why_ << "\n";
    for (const Term &term : terms_) {
        char line[200];
        // The widths pad short fields but cut none, so a long name pushes its row's later columns
        // to the right. The buffer bounds the whole row at 199 characters, newline included.
        std::snprintf(line, sizeof line, "  %-8s %-44s %10s %-7s %s\n",
                      kSides[static_cast<int>(term.side)], term.name.c_str(),
                      number(term.value).c_str(), term.unit.c_str(), term.from.c_str());
        text << line;
    }
    return text.str();
}

// Turns a verdict into the test's outcome. ADD_FAILURE lets the test run on, and GTEST_SKIP
// returns from this function alone, so statements after judge() in a test body still run.
void judge(const Ledger &ledger) {
    switch (ledger.verdict()) {
    case Ledger::Verdict::Passed:
        // The text goes through "%s" because it has percent signs of its own, as units of some
        // terms.
        std::printf("%s", ledger.text().c_str());
        break;
    case Ledger::Verdict::Failed:
        ADD_FAILURE() << ledger.text();
        break;
    case Ledger::Verdict::NotJudged:
    case Ledger::Verdict::NotJudgedOnThisDesktop:
        GTEST_SKIP() << ledger.text();
    }
}

// Times come in seconds and are shown in milliseconds. `ratesHz` must hold at least one rate, as
// its largest, smallest and first are read unchecked. The pace is looked at first; whose fault a
// slow one is matters only once it matches none of the rates.
Ledger paceLedger(double median, long heldBack, const FrameTimes &times,
                  const std::vector<double> &ratesHz, double tolerance,
                  const std::string &emulator) {
    Ledger ledger("the pace");
    const double fastest = *std::max_element(ratesHz.begin(), ratesHz.end());
    const double slowest = *std::min_element(ratesHz.begin(), ratesHz.end());
    // The longest step that still counts as the slowest rate: at 60 Hz with a tolerance of 0.1,
    // 1.1 / 60 s or 18.33 ms.
    const double ownAllowed = (1 + tolerance) / slowest;
    // An emulator makes the program's running longer, so under one just its sleeps and other waits
    // count against it.
    const double charged = emulator.empty() ? times.own : times.sleptOrWaited;
    // The terms go in before any verdict is reached, so the reader sees the same figures whichever
    // way it falls.
    ledger.mark("the middle interval between presents", median * 1e3, "ms", "median_interval_ms")
        .charged("frames its own sleeps held back", static_cast<double>(heldBack), "frames",
                 "held_back")
        .mark("a frame's own time", times.own * 1e3, "ms", nameOf(Figure::OwnMs));
    if (emulator.empty()) {
        ledger.charged("its running", times.ran * 1e3, "ms", nameOf(Figure::RanMs));
    } else {
        ledger.excused("its running, emulated", times.ran * 1e3, "ms",
                       std::string(nameOf(Figure::RanMs)) + ", run by " + emulator);
    }
    ledger
        .charged("its sleeps and other waits", times.sleptOrWaited * 1e3, "ms",
                 nameOf(Figure::SleptOrWaitedMs))
        .excused("its wait for a CPU", times.waitedForCpu * 1e3, "ms",
                 nameOf(Figure::WaitedForCpuMs))
        .excused("its present's wait off the CPU", times.display * 1e3, "ms",
                 nameOf(Figure::DisplayMs))
        .mark("a frame's own time allowed", ownAllowed * 1e3, "ms", "at " + number(slowest) + " Hz")
        .mark("the rates it may keep to", ratesHz.front(), "Hz", listOf(ratesHz))
        .mark("within", tolerance * 100, "%", "of a refresh");
    // The tolerance is a share of each rate's own refresh: at 60 Hz and 0.1, a median from 15.00
    // to 18.33 ms passes. A match passes whatever was held back or charged.
    if (std::any_of(ratesHz.begin(), ratesHz.end(),
                    [&](double hz) { return std::abs(median - 1 / hz) <= tolerance / hz; })) {
        return ledger.passed("a step a refresh at one of " + listOf(ratesHz) + " Hz");
    }
    // Measured against the fastest rate, as a step too short for a slower one may still be right
    // for a faster: with 60 and 75 Hz and 0.1, this fails below 12 ms.
    if (median < (1 - tolerance) / fastest) {
        return ledger.failed("faster than " + number(fastest) + " Hz allows");
    }
    // From here on the median is longer than the fastest rate's step, or lies between the steps of
    // two rates. A frame whose own time exceeds the slowest rate's step explains that without the
    // machine.
    if (charged > ownAllowed) {
        return ledger.failed("slower than " + number(slowest) + " Hz by its own doing: " +
                             number(charged * 1e3) + " ms of a frame its own");
    }
    // One such frame is enough, but it counts only here, where the pace is already missed.
    if (heldBack > 0) {
        return ledger.failed("slower than " + number(fastest) + " Hz, with " +
                             std::to_string(heldBack) + " frames held back by its own sleeps");
    }
    return ledger.notJudged("slower than " + number(fastest) + " Hz, " + number(charged * 1e3) +
                            " ms of a frame its own: the machine or the display was the limit");
}

Ledger quitLedger(const Report &figures, const std::string &emulator) {
    Ledger ledger("the quit");
    // Comes before the figures are looked up, as an empty report has none to find.
    if (figures.empty()) {
        return ledger.failed("the probe wrote no report");
    }
    const double framesAfter = figures.at(Figure::FramesAfterQuit);
    ledger.charged("frames after SDL handed it the quit", framesAfter, "frames",
                   nameOf(Figure::FramesAfterQuit));
    // A negative count stands for a quit that never reached the program, so the times after it
    // would mean nothing.
    if (framesAfter < 0) {
        return ledger.failed("SDL handed the program no request to quit");
    }
    const double within = std::chrono::duration<double, std::milli>(kQuitWithin).count();
    const double own = figures.at(Figure::QuitOwnMs);
    const double slept = figures.at(Figure::QuitSleptMs);
    const double ran = figures.at(Figure::QuitRanMs);
    const double start = figures.at(Figure::StartCpuMs);
    const double waited = figures.at(Figure::QuitWaitedMs);
    // Of its own time, what it slept, what it ran, and the rest, when it waited on others.
    const double running = std::min(ran, own - slept);
    const double onOthers = std::max(0.0, own - slept - running);
    // The threads' total has the wait already excused above taken off, so that it isn't excused
    // twice.
    const double threadsWaited = std::max(0.0, figures.at(Figure::QuitThreadsWaitedMs) - waited);
    const double onDisk = figures.at(Figure::QuitDiskWaitedMs);
    const double desktopBusy = figures.at(Figure::QuitPeersBusyMs);
    // The start's CPU time is the allowance for running: of 50 ms run after a start that took 30,
    // 20 are charged and 30 excused.
    const double ranBeyondStart = std::max(0.0, running - start);
    // What the machine and the desktop don't explain: of 30 ms of waits, with 5 for threads, 10
    // for the disk and 5 for the desktop, 10 remain. These waits can overlap and add up to more
    // than the whole, so the rest is held at zero.
    const double othersBeyondMachine =
        std::max(0.0, onOthers - threadsWaited - onDisk - desktopBusy);
    ledger.mark("its own time to its exit", own, "ms", nameOf(Figure::QuitOwnMs))
        .excused("its wait for a CPU meanwhile", waited, "ms", nameOf(Figure::QuitWaitedMs))
        .charged("its sleeps", slept, "ms", nameOf(Figure::QuitSleptMs))
        .mark("its running, all its threads", running, "ms",
              std::string(nameOf(Figure::QuitRanMs)) + ", at most its own time less its sleeps")
        .excused("its running up to what its start took", running - ranBeyondStart, "ms",
                 nameOf(Figure::StartCpuMs))
        .charged("its running beyond that", ranBeyondStart, "ms", "")
        .mark("its waits on others", onOthers, "ms", "its own time less its sleeps and running")
        .excused("its other threads' waits for a CPU", threadsWaited, "ms",
                 std::string(nameOf(Figure::QuitThreadsWaitedMs)) + " - " +
                     nameOf(Figure::QuitWaitedMs))
        .excused("its threads' waits for the disk", onDisk, "ms",
                 std::string(nameOf(Figure::QuitDiskWaitedMs)) +
                     ", 0 where the kernel counts none (kernel.task_delayacct=0)")
        .excused("its desktop busy", desktopBusy, "ms", nameOf(Figure::QuitPeersBusyMs));
    // The same remainder changes sides under an emulator; the sum below has to leave it out there
    // too, or the rows and the total would disagree.
    if (emulator.empty()) {
        ledger.charged("its waits on others beyond those", othersBeyondMachine, "ms", "");
    } else {
        ledger.excused("its waits on others beyond those, emulated", othersBeyondMachine, "ms",
                       "run by " + emulator);
    }
    // With the numbers above, 20 slept, 20 run beyond the start and 10 waited make 50 ms, or 40
    // under an emulator.
    const double charged = slept + ranBeyondStart + (emulator.empty() ? othersBeyondMachine : 0);
    ledger.mark("charged to the program", charged, "ms", "").mark("within", within, "ms", "");
    // A frame drawn after the quit fails however soon the program was gone.
    if (framesAfter > 0) {
        return ledger.failed(number(framesAfter) +
                             " frames presented after SDL handed it the quit");
    }
    // The whole of its own time is tried first; what is charged decides only when that runs over.
    if (own <= within) {
        return ledger.passed("gone " + number(own) + " ms of its own time after the quit");
    }
    if (charged > within) {
        return ledger.failed("gone " + number(own) + " ms of its own time after the quit, " +
                             number(charged) + " ms of it the program's doing");
    }
    // Too long in all, yet its charged part is within the limit, so the excused terms made the
    // difference.
    return ledger.notJudged("gone " + number(own) + " ms of its own time after the quit, only " +
                            number(charged) +
                            " ms of it the program's doing: the machine was the limit");
}

Ledger quitBeforeTheWindowLedger(double tookMs, double waitedForCpuMs) {
    Ledger ledger("the quit before the window");
    const double within = std::chrono::duration<double, std::milli>(kQuitWithin).count();
    // Of 300 ms from the signal to the end with 120 spent waiting for a CPU, 180 are its own.
    // Nothing else is excused, so this rule either passes or fails.
    const double own = tookMs - waitedForCpuMs;
    ledger.mark("from the signal to its end", tookMs, "ms", "seen from outside")
        .excused("its wait for a CPU meanwhile", waitedForCpuMs, "ms", "its threads' schedstat")
        .charged("its own time", own, "ms", "")
        .mark("within", within, "ms", "");
    if (own > within) {
        return ledger.failed("gone " + number(own) + " ms of its own time after the signal");
    }
    return ledger.passed("gone " + number(own) + " ms of its own time after the signal");
}

// `leastShareWaiting` is a fraction from 0 to 1, shown as a percentage, and the two rates are
// presents a second. The order of the checks matters, as each relies on those before it having let
// the figures through.
Ledger queueLedger(const Report &queue, double leastShareWaiting, double fewestASecond,
                   double mostASecond) {
    Ledger ledger("a display that queues frames");
    const double presents = queue.at(kQueuePresents);
    const double late = queue.at(kQueueLateByTheMachine);
    const double share = queue.at(kQueueWaitedShare);
    const double rate = queue.at(kQueueFps);
    ledger.mark("presents counted", presents, "", kQueuePresents)
        .excused("late with no sleep of its own to blame", late, "", kQueueLateByTheMachine)
        .charged("of the rest, those that waited for the refresh", share * 100, "%",
                 kQueueWaitedShare)
        .mark("at least", leastShareWaiting * 100, "%", "")
        .mark("their rate", rate, "a second", kQueueFps)
        .mark("between", fewestASecond, "a second", "")
        .mark("and", mostASecond, "a second", "")
        .excused("the display's clock stopped for the machine", queue.at(kQueuePausedMs), "ms",
                 kQueuePausedMs);
    // Goes before the look at the machine, since a late present can't make the rate higher.
    if (rate > mostASecond) {
        return ledger.failed("faster than the display");
    }
    // Where the machine made most presents late, drawn as fast as the program could, the few left
    // are too few to tell its pace by.
    if (late > presents / 2) {
        return ledger.notJudged("most presents came late with no sleep of its own to blame, drawn "
                                "as fast as it could: the machine was the limit");
    }
    // Checked before the lower bound on the rate, so that a slow rate below is known to come with
    // presents that did wait for the display.
    if (share < leastShareWaiting) {
        return ledger.failed("the loop kept the pace from the display");
    }
    if (rate < fewestASecond) {
        return ledger.failed("slower than the display, though its presents waited for it");
    }
    return ledger.passed("the display has the pace");
}

// What is asked of the program depends on `how`: whether it was told, merely had its frames held
// back, or had neither. Shares are fractions of one core, and `framesWhileTold` is used for
// Unseen::Told alone.
Ledger hiddenWindowLedger(Unseen how, const WindowUse &shown, const WindowUse &hidden,
                          double framesWhileTold) {
    // The share of a core a process that only takes events may show over a few seconds: a tick or
    // two of the kernel's count of its time.
    constexpr double kIdleShare = 0.01;
    Ledger ledger("a window nobody sees");
    ledger.mark("shown, its share of a core", shown.share * 100, "%", "its CPU over 2 s")
        .mark("shown, its frames", shown.framesASecond, "a second", "the probe's count")
        .charged("hidden, its share of a core", hidden.share * 100, "%", "its CPU over 2 s")
        .mark("hidden, its frames", hidden.framesASecond, "a second", "the probe's count");
    switch (how) {
    case Unseen::Told: {
        // Shown at 20% of a core it may take 5% hidden; shown at 2%, a quarter would be 0.5%, so
        // the floor of 1% holds instead.
        const double most = std::max(kIdleShare, shown.share / 4);
        ledger
            .charged("frames once told it is hidden", framesWhileTold, "frames",
                     nameOf(Figure::FramesWhileToldHidden))
            .mark("at most", most * 100, "%", "a quarter of its shown share, or 1%");
        if (framesWhileTold > 0) {
            return ledger.failed("it drew once the window system had told it");
        }
        if (hidden.share > most) {
            return ledger.failed("it took the CPU of more than events once told");
        }
        return ledger.passed("told, it drew nothing and took events only");
    }
    case Unseen::HeldBack: {
        // Taking at least one frame a second keeps a window that showed none from dividing by
        // zero.
        const double perFrameShown = shown.share / std::max(shown.framesASecond, 1.0);
        // With 12% of a core at 60 frames a second, a frame costs 0.2%; at 10 frames a second
        // hidden it may take three times that for each, 6% in all.
        const double most = std::max(kIdleShare, 3 * perFrameShown * hidden.framesASecond);
        ledger.mark("at most", most * 100, "%", "its hidden frames at three times a shown one's");
        // With as many frames as when shown, nothing was held back, so the cost of fewer frames
        // can't be tested.
        if (hidden.framesASecond >= shown.framesASecond) {
            return ledger.notJudgedOnThisDesktop(
                "the compositor held no frame back here, and said nothing");
        }
        if (hidden.share > most) {
            return ledger.failed("it took more than its fewer frames cost");
        }
        return ledger.passed("fewer frames, and no more than they cost");
    }
    // Both leave the switch for the verdict after it: with no word and no frames held back, there
    // is nothing to hold the program to.
    case Unseen::Unsaid:
    case Unseen::CannotHide:
        break;
    }
    return ledger.notJudgedOnThisDesktop("nothing tells the program its window is hidden, and "
                                         "nothing holds its frames back: it draws on as if shown");
}

// Resident growth within the limit passes whatever was mapped; beyond it, the mapped growth
// decides. With 512 KiB allowed, 300 resident and 900 mapped pass, 800 and 900 fail, and 800 and
// 100 pass.
Ledger memoryLedger(double residentGrowthKib, double mappedGrowthKib, double mostGrowthKib) {
    Ledger ledger("memory over a minute of frames");
    ledger.charged("resident growth", residentGrowthKib, "KiB", nameOf(Figure::RssGrowthKib))
        .charged("growth of the memory mapped to write in", mappedGrowthKib, "KiB",
                 nameOf(Figure::DataGrowthKib))
        .mark("at most", mostGrowthKib, "KiB", "");
    if (residentGrowthKib <= mostGrowthKib) {
        return ledger.passed("resident memory flat");
    }
    if (mappedGrowthKib > mostGrowthKib) {
        return ledger.failed("memory held grew");
    }
    return ledger.passed("resident memory grew within memory it had mapped already: pages first "
                         "touched, no more memory held");
}
