// What the instruments preloaded into the program read from its environment and write for the
// tests: the frame probe's settings, report and frame log, and the test doubles' settings and
// report. Named here once, for the instruments and for every test and script that sets or reads
// them; the scripts take the names from the tables below, through the figures tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- The frame probe's settings: whole numbers, each off when unset or 0 ----

// Asks the program to quit once it has presented this many frames...
constexpr const char *kProbeFrames = "OSKREL_PROBE_FRAMES";
// ...or once this many seconds have gone by since its first present.
constexpr const char *kProbeSeconds = "OSKREL_PROBE_SECONDS";
// Notes the resident memory after this frame...
constexpr const char *kProbeMark = "OSKREL_PROBE_MARK";
// ...or this many seconds after the first present.
constexpr const char *kProbeMarkSeconds = "OSKREL_PROBE_MARK_SECONDS";
// The processes of the desktop the program talks to (its X server, window manager, compositor, or
// the keeper of its session, whose descendants they all are), their ids separated by commas: their
// running and waiting for a CPU once the program has taken a quit, and that of the processes they
// started (the program itself left out), is the desktop's time, that the program may have waited
// on.
constexpr const char *kProbePeers = "OSKREL_PROBE_PEERS";

// ---- What the frame probe tells the test doubles preloaded after it ----

// The probe's function, found by this name, that says when the program's latest sleep in its own
// code since its latest present was to end, as the program asked it (CLOCK_MONOTONIC seconds; 0
// where it hasn't slept since): a double sees the program's sleeps only through the probe, which
// takes them first. A busy machine may wake it later; what it asked for is the program's doing.
using ProgramSleptUntil = double (*)();
constexpr const char *kProgramSleptUntilFunction = "oskrelProbeProgramSleptUntil";

// ---- The frame probe's files ----

// The report, written at the program's exit: one line of name-value pairs, the figures below in
// their order (standard error when unset).
constexpr const char *kProbeReport = "OSKREL_PROBE_REPORT";
// The frame log, written at exit: a line naming the columns below, then a line a frame.
constexpr const char *kProbeFrameLog = "OSKREL_PROBE_FRAME_LOG";
// What the program has done so far, kept as it goes (LiveCounts below), for another process to
// map and read.
constexpr const char *kProbeCounter = "OSKREL_PROBE_COUNTER";

// The counter file's contents.
struct LiveCounts {
    long frames = 0;     // presented so far
    long toldHidden = 0; // 1 while SDL has told the program its window is hidden (or minimized)
                         // and not yet that it shows again
    char videoDriver[16] =
        {}; // the video driver SDL took ("x11", "wayland"), from the first present
};

// ---- Presents that are now and then slow (doubles/slow_presents.cpp) ----

// Every this many presents, one is slow...
constexpr const char *kSlowEvery = "OSKREL_SLOW_EVERY";
// ...by these milliseconds, comma-separated, taken in turn.
constexpr const char *kSlowMs = "OSKREL_SLOW_MS";
// From this present on, none returns: a present that waits for good on a display gone, as SDL 3.4's
// on Wayland may once the compositor has ended.
constexpr const char *kStuckAfter = "OSKREL_STUCK_AFTER";

// ---- A display that queues frames (doubles/queued_display.cpp) ----

// Frames the display queues before a present waits for the refresh.
constexpr const char *kQueueDepth = "OSKREL_QUEUE_DEPTH";
// The display's refresh rate in Hz at the start (60 when unset)...
constexpr const char *kQueueRefreshHz = "OSKREL_QUEUE_REFRESH_HZ";
// ...and the one it changes to at the stall (unchanged when unset).
constexpr const char *kQueueNewRefreshHz = "OSKREL_QUEUE_NEW_REFRESH_HZ";
// 1: SDL reports the display's refresh as it changes; otherwise it goes on reporting the first.
constexpr const char *kQueueReportsChange = "OSKREL_QUEUE_REPORTS_CHANGE";
// Once, this many seconds after the first present, the process stalls...
constexpr const char *kQueueStallAt = "OSKREL_QUEUE_STALL_AT";
// ...for this many milliseconds (0: not at all), and the display empties the queue meanwhile.
constexpr const char *kQueueStallMs = "OSKREL_QUEUE_STALL_MS";
// Presents are counted from this many seconds after the stall...
constexpr const char *kQueueSettle = "OSKREL_QUEUE_SETTLE";
// ...and the program asked to quit once this many are counted (0: never).
constexpr const char *kQueueCount = "OSKREL_QUEUE_COUNT";
// The report at exit: one line of the figures below.
constexpr const char *kQueueReport = "OSKREL_QUEUE_REPORT";

// Every setting above, for the scripts (instrument_env in harness.sh).
constexpr const char *kSettings[] = {
    kProbeFrames,  kProbeSeconds,  kProbeMark,      kProbeMarkSeconds,  kProbePeers,
    kProbeReport,  kProbeFrameLog, kProbeCounter,   kSlowEvery,         kSlowMs,
    kStuckAfter,   kQueueDepth,    kQueueRefreshHz, kQueueNewRefreshHz, kQueueReportsChange,
    kQueueStallAt, kQueueStallMs,  kQueueSettle,    kQueueCount,        kQueueReport,
};

// ---- The frame probe's report ----

enum class Figure : std::uint8_t {
    Frames,
    Sleeps,
    FirstFrameMs,
    StartCpuMs,
    ElapsedS,
    CpuUsPerFrame,
    CpuShare,
    Fps,
    MedianIntervalMs,
    BusiestSecond,
    ShortestGapMs,
    ShortestTwoIntervalsMs,
    HeldBack,
    OwnMs,
    RanMs,
    SleptOrWaitedMs,
    WaitedForCpuMs,
    DisplayMs,
    SoftwareRenderer,
    FramesAfterQuit,
    QuitToExitMs,
    QuitWaitedMs,
    QuitOwnMs,
    QuitRanMs,
    QuitThreadsWaitedMs,
    QuitDiskWaitedMs,
    QuitSleptMs,
    QuitPeersBusyMs,
    FramesWhileToldHidden,
    PeakRssKib,
    MarkRssKib,
    LastRssKib,
    RssGrowthKib,
    DataGrowthKib,
};

struct FigureName {
    Figure figure;
    const char *name;    // in the report
    int decimals;        // as the report writes it
    const char *meaning; // for a reader of this file
};

constexpr FigureName kFigures[] = {
    {Figure::Frames, "frames", 0, "frames presented"},
    {Figure::Sleeps, "sleeps", 0, "frames after which the program slept in its own code"},
    {Figure::FirstFrameMs, "first_frame_ms", 2, "from the process's start to the first present"},
    {Figure::StartCpuMs, "start_cpu_ms", 1,
     "meanwhile, the time its threads ran on a CPU, all together: its start on this machine"},
    {Figure::ElapsedS, "elapsed_s", 4, "from the first present's return to the last's"},
    {Figure::CpuUsPerFrame, "cpu_us_per_frame", 1,
     "process CPU from the first present to the last, "
     "over the frames between"},
    {Figure::CpuShare, "cpu_share", 4, "the same CPU over the same time: the share of one core"},
    {Figure::Fps, "fps", 2, "frames after the first, over elapsed_s"},
    {Figure::MedianIntervalMs, "median_interval_ms", 3, "the middle interval between presents"},
    {Figure::BusiestSecond, "busiest_second", 0,
     "the most presents that returned in any one second"},
    {Figure::ShortestGapMs, "shortest_gap_ms", 3, "the shortest interval between two presents"},
    {Figure::ShortestTwoIntervalsMs, "shortest_two_intervals_ms", 3,
     "the shortest time from a present's return to the next but one's"},
    {Figure::HeldBack, "held_back", 0,
     "frames that a sleep of the program's made miss the refresh after the present before them, "
     "at the rate SDL reported then"},
    {Figure::OwnMs, "own_ms", 3,
     "the middle of each frame's own time: its interval less what the thread that presents "
     "waited for a CPU (waited_for_cpu_ms) and the present's wait off the CPU (display_ms)"},
    {Figure::RanMs, "ran_ms", 3, "of each frame, the middle time that thread ran"},
    {Figure::SleptOrWaitedMs, "slept_or_waited_ms", 3,
     "of each frame, the middle of its own time less that running: its sleeps and other waits"},
    {Figure::WaitedForCpuMs, "waited_for_cpu_ms", 3,
     "of each frame, the middle time that thread waited for a CPU: the machine's"},
    {Figure::DisplayMs, "display_ms", 3,
     "of each frame, the middle time its present waited off the CPU: the display's"},
    {Figure::SoftwareRenderer, "software_renderer", 0,
     "1 where it presents with SDL's software one"},
    {Figure::FramesAfterQuit, "frames_after_quit", 0,
     "frames presented after SDL handed the program its first request to quit: SDL_QUIT, or a "
     "press of a key that quits (-1: it took none)"},
    {Figure::QuitToExitMs, "quit_to_exit_ms", 1, "from that request to the program's exit"},
    {Figure::QuitWaitedMs, "quit_waited_ms", 1,
     "of that, the time the thread that took it waited for a CPU: the machine's"},
    {Figure::QuitOwnMs, "quit_own_ms", 1,
     "the rest, the time the program ran or slept on its way out: its own"},
    {Figure::QuitRanMs, "quit_ran_ms", 1,
     "meanwhile, the time its threads ran on a CPU, all together: as long as the machine is slow"},
    {Figure::QuitThreadsWaitedMs, "quit_threads_waited_ms", 1,
     "meanwhile, the time its threads waited for a CPU, all together: the machine's"},
    {Figure::QuitDiskWaitedMs, "quit_disk_waited_ms", 1,
     "meanwhile, the time its threads waited for the disk, all together, where the kernel counts "
     "it (kernel.task_delayacct=1; 0 where not): the machine's"},
    {Figure::QuitSleptMs, "quit_slept_ms", 1,
     "meanwhile, the time it slept in its own code: always its own"},
    {Figure::QuitPeersBusyMs, "quit_peers_busy_ms", 1,
     "meanwhile, the time the desktop's processes (OSKREL_PROBE_PEERS) ran or waited for a CPU, "
     "all together: the desktop's"},
    {Figure::FramesWhileToldHidden, "frames_while_told_hidden", 0,
     "frames presented after SDL told the program its window was hidden or minimized, before it "
     "told it that the window showed again"},
    {Figure::PeakRssKib, "peak_rss_kib", 0, "the most resident memory"},
    {Figure::MarkRssKib, "mark_rss_kib", 0, "resident memory at the mark"},
    {Figure::LastRssKib, "last_rss_kib", 0, "resident memory when it was asked to quit"},
    {Figure::RssGrowthKib, "rss_growth_kib", 0, "from the mark to the last, 0 without a mark"},
    {Figure::DataGrowthKib, "data_growth_kib", 0,
     "meanwhile, the growth of the memory it has mapped to write in (VmData): resident or not"},
};

constexpr bool figuresInOrder() {
    for (int i = 0; i < static_cast<int>(sizeof kFigures / sizeof kFigures[0]); ++i) {
        if (static_cast<int>(kFigures[i].figure) != i) {
            return false;
        }
    }
    return true;
}
static_assert(figuresInOrder(), "kFigures lists the figures in their enum's order");

constexpr const char *nameOf(Figure figure) {
    return kFigures[static_cast<int>(figure)].name;
}

// ---- The frame probe's log: a line a frame, its columns named in its first line ----

struct LoggedFrame {
    double presented = 0;           // when the present returned, CLOCK_MONOTONIC seconds
    std::array<int, 4> firstLine{}; // the end points of the first line drawn in the frame
    double called = 0;              // when the program called the present
    double slept = 0;      // seconds the program slept in its own code since the present before
    double sleepUntil = 0; // when the program asked that sleep to end, if it slept
    double woke = 0;       // when it did end
    int reportedHz = 0;    // the refresh SDL reported for the window's display then (0: none)
    // How long the thread that presents had run on a CPU, and had waited for one, so far
    // (schedstat, seconds): as it called the present, and as the present returned.
    double calledRan = 0, calledWaited = 0;
    double presentedRan = 0, presentedWaited = 0;
};

// A column: its name in the log, the decimals the probe writes it with, and where a LoggedFrame
// keeps it. The probe writes the columns in this order; a reader finds each by its name.
struct FrameLogColumn {
    const char *name;
    int decimals;
    double (*read)(const LoggedFrame &);
    void (*write)(LoggedFrame &, double);
};

template <auto field> double readField(const LoggedFrame &frame) {
    return static_cast<double>(frame.*field);
}
template <auto field> void writeField(LoggedFrame &frame, double value) {
    using Kept = std::remove_reference_t<decltype(frame.*field)>;
    frame.*field = static_cast<Kept>(value);
}
template <std::size_t end> double readLineEnd(const LoggedFrame &frame) {
    return frame.firstLine[end];
}
template <std::size_t end> void writeLineEnd(LoggedFrame &frame, double value) {
    frame.firstLine[end] = static_cast<int>(value);
}

constexpr FrameLogColumn kFrameLogColumns[] = {
    {"presented", 6, readField<&LoggedFrame::presented>, writeField<&LoggedFrame::presented>},
    {"x1", 0, readLineEnd<0>, writeLineEnd<0>},
    {"y1", 0, readLineEnd<1>, writeLineEnd<1>},
    {"x2", 0, readLineEnd<2>, writeLineEnd<2>},
    {"y2", 0, readLineEnd<3>, writeLineEnd<3>},
    {"called", 6, readField<&LoggedFrame::called>, writeField<&LoggedFrame::called>},
    {"slept", 6, readField<&LoggedFrame::slept>, writeField<&LoggedFrame::slept>},
    {"sleep_until", 6, readField<&LoggedFrame::sleepUntil>, writeField<&LoggedFrame::sleepUntil>},
    {"woke", 6, readField<&LoggedFrame::woke>, writeField<&LoggedFrame::woke>},
    {"reported_hz", 0, readField<&LoggedFrame::reportedHz>, writeField<&LoggedFrame::reportedHz>},
    {"called_ran", 6, readField<&LoggedFrame::calledRan>, writeField<&LoggedFrame::calledRan>},
    {"called_waited", 6, readField<&LoggedFrame::calledWaited>,
     writeField<&LoggedFrame::calledWaited>},
    {"presented_ran", 6, readField<&LoggedFrame::presentedRan>,
     writeField<&LoggedFrame::presentedRan>},
    {"presented_waited", 6, readField<&LoggedFrame::presentedWaited>,
     writeField<&LoggedFrame::presentedWaited>},
};

// ---- The queued display's report ----

constexpr const char *kQueuePresents = "queue_presents"; // presents counted
constexpr const char *kQueueWaited = "queue_waited";     // of those, the ones that waited
// Presents that didn't wait, though no sleep of the program's made them miss the refresh: it ran
// flat out, or woke in time and drew too slowly (a machine too busy or too slow, an emulated one).
// No shortfall of the program's pace, and left out of the share below.
constexpr const char *kQueueLateByTheMachine = "queue_late_by_the_machine";
constexpr const char *kQueueWaitedShare = "queue_waited_share"; // of the rest, those that waited
constexpr const char *kQueueFps = "queue_fps";                  // their rate
constexpr const char *kQueuePausedMs = "queue_paused_ms"; // the display's clock stopped so long
constexpr const char *kQueueFigures[] = {kQueuePresents,    kQueueWaited, kQueueLateByTheMachine,
                                         kQueueWaitedShare, kQueueFps,    kQueuePausedMs};
