// Running the program with the frame probe preloaded, and reading what the instruments write: the
// probe's report, its frame log and its live count of frames, and the queued display's report.
#pragma once

#include "harness/frame_time.h"
#include "harness/instruments.h"
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A report: one line of name-value pairs, as the probe and the queued display write them.
class Report {
  public:
    Report() = default;
    // Made up, figure by figure (a test of a rule's).
    explicit Report(std::map<std::string, double> figures) : figures_(std::move(figures)) {}
    static Report read(const std::string &path);
    bool has(const char *name) const { return figures_.count(name) > 0; }
    bool empty() const { return figures_.empty(); }
    // Throws, naming the figure, where the report has none of that name.
    double at(const char *name) const;
    double at(Figure figure) const { return at(nameOf(figure)); }

  private:
    std::map<std::string, double> figures_;
};

// Where the frames' time went, over a whole run, from the probe's report.
FrameTimes frameTimesIn(const Report &figures);

// The frame log, by the names of its columns.
std::vector<LoggedFrame> readFrameLog(const std::string &path);

// The presents of a frame log that returned from `from` to `to` (by its clock): how many, the
// middle interval between them in seconds, the most that SDL reported for the refresh meanwhile,
// and how many of them a sleep of the program's held back.
struct LogSpan {
    long frames = 0;
    double firstPresent = 0, lastPresent = 0; // when the first and the last returned
    double framesASecond = 0;                 // presentsASecond over them
    double medianInterval = 0;
    int reportedHz = 0;
    long heldBack = 0; // by a sleep of the program's (harness/held_back.h)
    FrameTimes times;  // where the frames' time went (harness/frame_time.h)
};
LogSpan spanOf(const std::vector<LoggedFrame> &frames, double from, double to);

// The time now by the clock the frame log keeps (CLOCK_MONOTONIC, steady_clock's), in seconds.
inline double frameLogClockNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the probe has counted so far (LiveCounts), as it keeps it in a file while the program runs.
class LiveFrameCount {
  public:
    explicit LiveFrameCount(std::string path) : path_(std::move(path)) {}
    ~LiveFrameCount();
    LiveFrameCount(const LiveFrameCount &) = delete;
    LiveFrameCount &operator=(const LiveFrameCount &) = delete;
    // The setting that makes the probe keep it.
    std::string setting() const { return std::string(kProbeCounter) + "=" + path_; }
    long frames();     // 0 until the probe has made the file
    bool toldHidden(); // whether SDL has told the program its window is hidden, and not yet shown
    std::string videoDriver(); // the video driver SDL took, once the program has presented
    // Passes once the probe has counted `wanted` frames in all; hung once the count has not moved
    // for the hang limit, the waits for a CPU of `program` (the one counted) aside.
    ::testing::AssertionResult waitFor(long wanted, pid_t program);
    // Passes once SDL has handed the program the event that its window is hidden, within `limit`.
    ::testing::AssertionResult waitUntilToldHidden(std::chrono::milliseconds limit);

  private:
    const LiveCounts *counts();
    std::string path_;
    const LiveCounts *counts_ = nullptr;
};

struct ProbedRun {
    std::optional<Ending> ending; // nothing if it had to be stopped
    std::string hang;             // then, how long it ran and waited for a CPU meanwhile
    Report figures;
    std::string standardError;
};

// Runs `command` (the program, or a tool wrapped around it) with `environment`, the probe
// preloaded before `preloads` (so that it times the presents as the program sees them, whatever
// the other preloads make of them), quitting after `frames` frames (never, for 0: kProbeSeconds in
// `environment` may set a time instead), with memory noted at `markFrame`, started as `how` says
// (in a session's keeping, in a folder). It counts as hung once `stallLimit` passes with no new
// frame (waits for a CPU left out), however long the whole run takes (on an emulated machine).
ProbedRun runProbed(const std::vector<std::string> &command, std::vector<std::string> environment,
                    const std::vector<std::string> &preloads, long frames, long markFrame,
                    const Launch &how = {}, std::chrono::milliseconds stallLimit = kHangLimit);
