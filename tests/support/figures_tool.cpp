// The scripts' one reader of what the instruments write and of the tests' limits: every figure a
// script prints is computed here, as the tests compute it (harness/statistics.h, pace.h,
// probed_run.h), by the names of the C++ tables.
//   oskrel_figures limits            the pace's limits and scenario numbers (kPaceLimits), as a
//                                    report's line
//   oskrel_figures settings          the instruments' settings (kSettings), a line each
//   oskrel_figures get NAME FILE     a figure of a report, from its last line
//   oskrel_figures over STAT NAME FILE
//                                    the median, min or max of a figure over the report's lines
//                                    that have it ("-" where none does)
//   oskrel_figures span LOG FROM TO  the presents of a frame log that returned from FROM to TO
//                                    (seconds, by the log's clock), as a report's line: frames,
//                                    fps, median_interval_ms, reported_hz (the most SDL reported)
//                                    and held_back
//   oskrel_figures intervals LOG     a line a present after the first: seconds since the first
//                                    present, the interval before it in milliseconds, the refresh
//                                    interval and the soonest a frame may start after the one
//                                    before, both in milliseconds, at the rate SDL reported then
//                                    (60 Hz where none), then that rate
//   oskrel_figures clock             the frame log's clock now (CLOCK_MONOTONIC), in seconds
//   oskrel_figures not-judged LOG    of ctest's log of a run (Testing/Temporary/LastTest.log), the
//                                    tests skipped because a rule could not judge the program on
//                                    this machine (verdict.h): a line saying how many, then a line
//                                    each, its name and why (its ledger's first line); and the
//                                    same for the tests that started the program again, with the
//                                    cause that kept the first start from a frame
// A NAME is one of the probe's figures, the queued display's, the limits or the frame log's
// columns, with a qualifier of the script's own after an @ where it has one (fps@shown). A name
// none of them has is an error, and so is a figure the report lacks.
#include "harness/instruments.h"
#include "harness/pace.h"
#include "harness/statistics.h"
#include "probed_run.h"
#include "verdict.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kUsage = 2;

bool known(const std::string &qualified) {
    const std::string name = qualified.substr(0, qualified.find('@'));
    const auto is = [&](const char *other) { return name == other; };
    return std::any_of(std::begin(kFigures), std::end(kFigures),
                       [&](const FigureName &figure) { return is(figure.name); }) ||
           std::any_of(std::begin(kQueueFigures), std::end(kQueueFigures), is) ||
           std::any_of(std::begin(kPaceLimits), std::end(kPaceLimits),
                       [&](const PaceLimit &limit) { return is(limit.name); }) ||
           std::any_of(std::begin(kFrameLogColumns), std::end(kFrameLogColumns),
                       [&](const FrameLogColumn &column) { return is(column.name); });
}

// The value of `name` in one line of name-value pairs; nothing where the line lacks it or has "-".
std::optional<double> valueIn(const std::string &line, const std::string &name) {
    std::istringstream pairs(line);
    std::optional<double> found;
    for (std::string key, value; pairs >> key >> value;) {
        if (key == name) {
            char *end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            found =
                end != value.c_str() && *end == '\0' ? std::optional<double>(number) : std::nullopt;
        }
    }
    return found;
}

std::vector<std::string> linesOf(const std::string &path) {
    std::istringstream text(readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

int fail(const std::string &why) {
    std::fprintf(stderr, "oskrel_figures: %s\n", why.c_str());
    return 1;
}

int get(const std::string &name, const std::string &path) {
    const std::vector<std::string> lines = linesOf(path);
    const std::optional<double> value = lines.empty() ? std::nullopt : valueIn(lines.back(), name);
    if (!value) {
        return fail(path + " has no figure " + name);
    }
    std::printf("%g\n", *value);
    return 0;
}

int over(const std::string &stat, const std::string &name, const std::string &path) {
    std::vector<double> values;
    for (const std::string &line : linesOf(path)) {
        if (const std::optional<double> value = valueIn(line, name)) {
            values.push_back(*value);
        }
    }
    if (values.empty()) {
        std::printf("-\n");
        return 0;
    }
    if (stat == "median") {
        std::printf("%g\n", medianOf(values));
    } else if (stat == "min") {
        std::printf("%g\n", *std::min_element(values.begin(), values.end()));
    } else if (stat == "max") {
        std::printf("%g\n", *std::max_element(values.begin(), values.end()));
    } else {
        return fail("no statistic named " + stat + " (median, min, max)");
    }
    return 0;
}

int span(const std::string &log, double from, double to) {
    const LogSpan stretch = spanOf(readFrameLog(log), from, to);
    std::printf("frames %ld fps %.1f median_interval_ms %.3f reported_hz %d held_back %ld\n",
                stretch.frames, stretch.framesASecond, stretch.medianInterval * 1e3,
                stretch.reportedHz, stretch.heldBack);
    return 0;
}

int intervals(const std::string &log) {
    const std::vector<LoggedFrame> frames = readFrameLog(log);
    for (size_t i = 1; i < frames.size(); ++i) {
        const double refresh = refreshIntervalAt(frames[i].reportedHz);
        std::printf("%.6f %.3f %.3f %.3f %.0f\n", frames[i].presented - frames.front().presented,
                    (frames[i].presented - frames[i - 1].presented) * 1e3, refresh * 1e3,
                    soonestNextStart(refresh) * 1e3, refreshRateAt(frames[i].reportedHz));
    }
    return 0;
}

int notJudged(const std::string &log) {
    // Each test's part of the log begins "N/M Test: NAME"; a ledger's first line begins with its
    // verdict, and says which rule and why; a second start's line says what kept the first from
    // a frame.
    constexpr std::size_t kWhyLimit = 300;
    const std::string verdict = std::string(kNotJudgedHere) + ": ";
    std::istringstream lines(readFile(log));
    std::vector<std::pair<std::string, std::string>> tests;     // a name, and why
    std::vector<std::pair<std::string, std::string>> restarted; // a name, and the cause
    std::string name;
    std::string why;
    bool skipped = false;
    const auto close = [&] {
        if (!name.empty() && !why.empty() && skipped) {
            tests.emplace_back(name, why);
        }
    };
    for (std::string line; std::getline(lines, line);) {
        const std::size_t test = line.find(" Test: ");
        if (test != std::string::npos && line.find('/') < test &&
            line.find_first_not_of("0123456789/") == test) {
            close();
            name = line.substr(test + 7);
            why.clear();
            skipped = false;
        }
        if (why.empty() && line.rfind(verdict, 0) == 0) {
            why = line.substr(verdict.size(), kWhyLimit);
        }
        if (line.rfind(kStartedAgain, 0) == 0) {
            restarted.emplace_back(name, line.substr(0, kWhyLimit));
        }
        skipped = skipped || line.rfind("[  SKIPPED ] ", 0) == 0;
    }
    close();
    std::printf("%zu tests %s (the machine was the limit), skipped with their ledgers%s\n",
                tests.size(), kNotJudgedHere, tests.empty() ? "" : ":");
    for (const auto &[skippedTest, reason] : tests) {
        std::printf("  %s: %s\n", skippedTest.c_str(), reason.c_str());
    }
    std::printf("%zu tests in which %s, the first start kept from a frame by its desktop%s\n",
                restarted.size(), kStartedAgain, restarted.empty() ? "" : ":");
    for (const auto &[restartedTest, cause] : restarted) {
        std::printf("  %s: %s\n", restartedTest.c_str(), cause.c_str());
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: oskrel_figures limits | settings | get NAME FILE | over STAT NAME "
                         "FILE | span LOG FROM TO | intervals LOG | clock\n");
    return kUsage;
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    const std::string verb = words.empty() ? "" : words[0];
    // A name none of the tables has is an error, not a "-".
    const auto named = [&](size_t at) {
        if (!known(words[at])) {
            std::fprintf(stderr, "oskrel_figures: no figure, limit or column is named %s\n",
                         words[at].c_str());
            std::exit(kUsage);
        }
        return words[at];
    };
    if (verb == "limits" && words.size() == 1) {
        for (const PaceLimit &limit : kPaceLimits) {
            std::printf("%s %g%s", limit.name, limit.value,
                        &limit == std::end(kPaceLimits) - 1 ? "\n" : " ");
        }
        return 0;
    }
    if (verb == "settings" && words.size() == 1) {
        for (const char *setting : kSettings) {
            std::printf("%s\n", setting);
        }
        return 0;
    }
    if (verb == "get" && words.size() == 3) {
        return get(named(1), words[2]);
    }
    if (verb == "over" && words.size() == 4) {
        return over(words[1], named(2), words[3]);
    }
    if (verb == "span" && words.size() == 4) {
        return span(words[1], std::stod(words[2]), std::stod(words[3]));
    }
    if (verb == "intervals" && words.size() == 2) {
        return intervals(words[1]);
    }
    if (verb == "not-judged" && words.size() == 2) {
        return notJudged(words[1]);
    }
    if (verb == "clock" && words.size() == 1) {
        std::printf("%.6f\n", frameLogClockNow());
        return 0;
    }
    return usage();
}
