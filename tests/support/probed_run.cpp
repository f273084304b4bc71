// Running the program with the frame probe preloaded, and reading what the instruments write.
#include "probed_run.h"

#include "harness/held_back.h"
#include "harness/statistics.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Starts a program with the probe preloaded, follows it through a memory-mapped count while it
// runs, and turns what it wrote into figures. runProbed ties the steps together: it hands the
// probe its settings and paths in the environment, waits as long as the live count moves, and
// reads the report before its temporary folder goes. The frame log is a separate table, which
// readFrameLog parses and spanOf cuts a stretch of time from. A file that isn't there reads as
// empty, so a missing report shows later, when a figure is asked of it and at() throws.
Report Report::read(const std::string &path) {
    Report report;
    std::istringstream line(readFile(path));
    std::string name;
    double value = 0;
    // Stops at the first pair that doesn't parse and keeps those before it; a name given twice
    // keeps its later value.
    while (line >> name >> value) {
        report.figures_[name] = value;
    }
    return report;
}

double Report::at(const char *name) const {
    const auto found = figures_.find(name);
    if (found == figures_.end()) {
        throw std::out_of_range(std::string("the report has no figure ") + name);
    }
    return found->second;
}

std::vector<LoggedFrame> readFrameLog(const std::string &path) {
    std::istringstream lines(readFile(path));
    std::string heading;
    std::getline(lines, heading);
    // Each column of the heading, where the table has it (a column it doesn't know is skipped).
    std::vector<const FrameLogColumn *> columns;
    std::istringstream names(heading);
    for (std::string name; names >> name;) {
        const auto known =
            std::find_if(std::begin(kFrameLogColumns), std::end(kFrameLogColumns),
                         [&](const FrameLogColumn &column) { return name == column.name; });
        columns.push_back(known != std::end(kFrameLogColumns) ? known : nullptr);
    }
    std::vector<LoggedFrame> frames;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        LoggedFrame frame;
        double value = 0;
        // A short row leaves its remaining fields as LoggedFrame made them, and an empty line
        // still adds a frame. A null column's value is read all the same, so that those after it
        // stay in step.
        for (size_t i = 0; i < columns.size() && fields >> value; ++i) {
            if (columns[i] != nullptr) {
                columns[i]->write(frame, value);
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

// The report counts in milliseconds, FrameTimes in seconds. A figure the report lacks ends this
// with at()'s exception.
FrameTimes frameTimesIn(const Report &figures) {
    FrameTimes times;
    times.own = figures.at(Figure::OwnMs) / 1e3;
    times.ran = figures.at(Figure::RanMs) / 1e3;
    times.sleptOrWaited = figures.at(Figure::SleptOrWaitedMs) / 1e3;
    times.waitedForCpu = figures.at(Figure::WaitedForCpuMs) / 1e3;
    times.display = figures.at(Figure::DisplayMs) / 1e3;
    return times;
}

// Both ends belong to the span. The frames must be in the order of their presents, since the
// searches further down take the first at or after `from` and the first past `to` as the ends of
// one unbroken stretch.
LogSpan spanOf(const std::vector<LoggedFrame> &frames, double from, double to) {
    LogSpan span;
    std::vector<double> intervals;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].presented < from || frames[i].presented > to) {
            continue;
        }
        span.firstPresent = span.frames == 0 ? frames[i].presented : span.firstPresent;
        span.lastPresent = frames[i].presented;
        ++span.frames;
        const long at = static_cast<long>(i);
        span.heldBack += heldBack(frames.data(), at, at + 1);
        span.reportedHz = std::max(span.reportedHz, frames[i].reportedHz);
        // An interval counts only where both its ends lie in the span. For presents at 1.0, 1.5
        // and 2.0 and a span from 1.5 to 2.0, that leaves one interval of 0.5.
        if (i > 0 && frames[i - 1].presented >= from) {
            intervals.push_back(frames[i].presented - frames[i - 1].presented);
        }
    }
    span.medianInterval = medianOf(intervals);
    const auto first = std::find_if(frames.begin(), frames.end(), [&](const LoggedFrame &frame) {
        return frame.presented >= from;
    });
    const auto end = std::find_if(first, frames.end(),
                                  [&](const LoggedFrame &frame) { return frame.presented > to; });
    // Each frame after the first of the span, with the one before it.
    std::vector<double> scratch(frames.size());
    // Indices into the whole log, the end left out: with frames 10 to 14 in the span, this passes
    // 11 and 15.
    span.times = frameTimesOf(frames.data(), std::distance(frames.begin(), first) + 1,
                              std::distance(frames.begin(), end), scratch.data());
    // A rate needs an interval, so a span of one frame or none keeps 0.
    if (span.frames > 1) {
        span.framesASecond = presentsASecond(span.frames, span.lastPresent - span.firstPresent);
    }
    return span;
}

LiveFrameCount::~LiveFrameCount() {
    if (counts_ != nullptr) {
        munmap(const_cast<LiveCounts *>(counts_), sizeof(LiveCounts));
    }
}

// Tries again at each call until the file is there at its full size, then keeps the mapping.
// Touching a mapped page that lies wholly past the end of its file raises SIGBUS, so a file that
// is still empty must not be mapped yet.
const LiveCounts *LiveFrameCount::counts() {
    if (counts_ == nullptr) {
        const int file = open(path_.c_str(), O_RDONLY);
        struct stat status = {};
        if (file >= 0 && fstat(file, &status) == 0 &&
            status.st_size >= static_cast<off_t>(sizeof(LiveCounts))) {
            const void *mapped = mmap(nullptr, sizeof(LiveCounts), PROT_READ, MAP_SHARED, file, 0);
            counts_ = mapped != MAP_FAILED ? static_cast<const LiveCounts *>(mapped) : nullptr;
        }
        // The mapping stays valid without the descriptor, and the destructor needs only the
        // address to undo it.
        if (file >= 0) {
            close(file);
        }
    }
    return counts_;
}

long LiveFrameCount::frames() {
    const LiveCounts *live = counts();
    return live != nullptr ? __atomic_load_n(&live->frames, __ATOMIC_ACQUIRE) : 0;
}

std::string LiveFrameCount::videoDriver() {
    const LiveCounts *live = counts();
    if (live == nullptr || frames() == 0) {
        return "";
    }
    // Bounded by the array, so that a name filling it with no closing zero still ends there.
    return std::string(live->videoDriver, strnlen(live->videoDriver, sizeof live->videoDriver));
}

bool LiveFrameCount::toldHidden() {
    const LiveCounts *live = counts();
    return live != nullptr && __atomic_load_n(&live->toldHidden, __ATOMIC_ACQUIRE) != 0;
}

::testing::AssertionResult LiveFrameCount::waitFor(long wanted, pid_t program) {
    // Any change of the count starts the limit afresh, so a slow program may take far longer than
    // kHangLimit in all.
    ProgressDeadline deadline(program, kHangLimit, [&] { return frames(); });
    while (frames() < wanted) {
        if (deadline.passed()) {
            return ::testing::AssertionFailure()
                   << frames() << " frames, not " << wanted << ", after "
                   << deadline.waited().count() << " s, the last " << deadline.limit().count()
                   << " s of them with no frame presented";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult LiveFrameCount::waitUntilToldHidden(std::chrono::milliseconds limit) {
    // A wall clock's limit: the desktop and the program both work on meanwhile, the one showing
    // what the other draws, so neither's progress says the word is coming.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!toldHidden()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "SDL had not told the program its window was hidden after "
                   << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
}

ProbedRun runProbed(const std::vector<std::string> &command, std::vector<std::string> environment,
                    const std::vector<std::string> &preloads, long frames, long markFrame,
                    const Launch &how, std::chrono::milliseconds stallLimit) {
    TempDir reports;
    const std::string report = reports.path() + "/probe";
    std::vector<std::string> libraries = {OSKREL_FRAME_PROBE};
    libraries.insert(libraries.end(), preloads.begin(), preloads.end());
    environment = withPreloads(std::move(environment), libraries);
    environment.push_back(std::string(kProbeFrames) + "=" + std::to_string(frames));
    environment.push_back(std::string(kProbeMark) + "=" + std::to_string(markFrame));
    environment.push_back(std::string(kProbeReport) + "=" + report);
    LiveFrameCount count(reports.path() + "/count");
    environment.push_back(count.setting());

    ProbedRun run;
    // Declared after `reports`, so destroyed before it: a program still running is killed before
    // the folder that its probe writes in is removed.
    Child program(command, environment, how);
    WaitedEnd end = waitForEnd(program, stallLimit, [&] { return count.frames(); });
    run.ending = end.ending;
    run.hang = std::move(end.hang);
    // After a hang the program is still running here, and what it has written so far is what gets
    // read.
    run.standardError = program.standardError();
    run.figures = Report::read(report);
    return run;
}
