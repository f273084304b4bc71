/*
 * Starts i3 with a configuration written to the session's work folder, and hides or shows the
 * program's window by switching workspaces through i3-msg. After a switch, the window's
 * viewability is polled until the X server reports the change.
 */
#include "window_managers.h"

#include "program_checks.h"

#include <fstream>

namespace {

// i3 asks for a configuration at its first start; this one is its own, with no bar.
constexpr const char *kI3Config = "# i3 config file (v4)\nfont pango:monospace 8\n";
constexpr const char *kShownWorkspace = "1";
constexpr const char *kOtherWorkspace = "2";

} // namespace

std::unique_ptr<Desktop> startI3(const DesktopRow &row, const DesktopSetting &setting) {
    auto desktop = std::make_unique<I3Desktop>(row, setting);
    requireProgram("i3-msg", "i3-wm");
    const std::string config = desktop->session().work() + "/i3-config";
    // The temporary stream closes at the end of this statement, so the file is complete before i3
    // reads it.
    std::ofstream(config) << kI3Config;
    desktop->startWindowManager({"-c", config});
    return desktop;
}

void I3Desktop::switchTo(const char *workspace) {
    session().run({requireProgram("i3-msg", "i3-wm"), "workspace", workspace}, clientEnvironment(),
                  kHangLimit);
}

void I3Desktop::hideWindow() {
    switchTo(kOtherWorkspace);
    awaitAnswer([&] { return !x().isViewable(windowId()); }, "still viewable");
}

void I3Desktop::show() {
    switchTo(kShownWorkspace);
    awaitAnswer([&] { return x().isViewable(windowId()); }, "not shown again");
}
