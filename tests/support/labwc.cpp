#include "labwc.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr const char *kOutput = "HEADLESS-1";

} // namespace

Labwc::Labwc(const std::string &runtime) : HeadlessCompositor(runtime) {
    const std::string labwc = requireProgram("labwc", "labwc");
    requireProgram("wlrctl", "wlrctl");
    requireProgram("wlr-randr", "wlr-randr");
    // An empty folder for its configuration: labwc's defaults, whatever the user's home holds.
    const std::string config = work() + "/config";
    std::filesystem::create_directory(config);
    start("labwc", {labwc, "--config-dir", config}, {}, [] { return true; });
}

bool Labwc::hasWindow(const std::string &title) const {
    try {
        runClient({requireProgram("wlrctl", "wlrctl"), "toplevel", "find", "title:" + title});
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

void Labwc::toplevel(const std::string &action, const std::string &title) const {
    runClient({requireProgram("wlrctl", "wlrctl"), "toplevel", action, "title:" + title});
}

void Labwc::setRefresh(double hz) const {
    runClient({requireProgram("wlr-randr", "wlr-randr"), "--output", kOutput, "--custom-mode",
               "1024x768@" + std::to_string(static_cast<int>(std::lround(hz))) + "Hz"});
}
