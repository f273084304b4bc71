// Running the program with the frame probe preloaded, for a set number of frames, and reading the
// figures the probe reports at its exit.
#pragma once

#include "process.h"

#include <map>
#include <string>
#include <vector>

struct ProbedRun {
    std::optional<Ending> ending;          // nothing if it had to be stopped
    std::map<std::string, double> figures; // "frames", "peak_rss_kib", "mark_rss_kib", ...
    std::string standardError;
};

// The figures of a report: one line of name and value pairs, as the probe and the queued display
// write them.
std::map<std::string, double> readFigures(const std::string &path);

// Runs `command` (the program, or a tool wrapped around it) with `environment`, the probe
// preloaded before `preloads`, quitting after `frames` frames (never, for 0: OSKREL_PROBE_SECONDS
// in `environment` may set a time instead), with memory noted at `markFrame`.
ProbedRun runProbed(const std::vector<std::string> &command, std::vector<std::string> environment,
                    const std::vector<std::string> &preloads, long frames, long markFrame,
                    std::chrono::milliseconds limit);
