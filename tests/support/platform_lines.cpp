// The lines that the libraries under SDL write to a program's standard error, each known by the
// library's own words at the start of the line. A line that starts in any other way is the
// program's. A new release's lines join the list once they have been read, with where they were
// first seen.
#include "platform_lines.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace {

struct PlatformLine {
    const char *start = "";  // the library's own prefix, or the whole line
    const char *seen = "";   // where it was first printed
    bool blankAfter = false; // the library ends it with an empty line of its own
};

constexpr PlatformLine kPlatformLines[] = {
    // Mesa's EGL, looking for a GPU on a headless Wayland compositor and falling back to llvmpipe:
    // "libEGL warning: failed to get driver name for fd -1", "... egl: failed to create dri2
    // screen", "libEGL warning: MESA-LOADER: failed to retrieve device information". All but the
    // last of a run are followed by an empty line.
    {"libEGL warning: ", "Mesa 26.1, Debian testing (forky), on sway", true},
    // Mesa itself, in the same search: "MESA: error: ZINK: failed to choose pdev".
    {"MESA: error: ", "Mesa 26.1, Debian testing (forky), on sway"},
    // libwayland, asked for a connection where XDG_RUNTIME_DIR is unset.
    {"error: XDG_RUNTIME_DIR is invalid or not set in the environment.",
     "libwayland 1.21, Debian 12"},
};

const PlatformLine *platformLine(const std::string &line) {
    const auto found =
        std::find_if(std::begin(kPlatformLines), std::end(kPlatformLines),
                     [&](const PlatformLine &known) { return line.rfind(known.start, 0) == 0; });
    return found != std::end(kPlatformLines) ? found : nullptr;
}

} // namespace

std::vector<std::string> programLines(const std::string &standardError) {
    std::vector<std::string> own;
    std::istringstream lines(standardError);
    const PlatformLine *previous = nullptr;
    for (std::string line; std::getline(lines, line);) {
        const PlatformLine *known = platformLine(line);
        const bool endsThePrevious = line.empty() && previous != nullptr && previous->blankAfter;
        if (known != nullptr) {
            std::printf("the platform wrote (%s): %s\n", known->seen, line.c_str());
        } else if (!endsThePrevious) {
            own.push_back(line);
        }
        previous = known;
    }
    return own;
}
