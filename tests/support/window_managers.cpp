#include "window_managers.h"

#include "program_checks.h"

#include <fstream>

namespace {

// i3 asks for a configuration at its first start; this one is its own, with no bar.
constexpr const char *kI3Config = "# i3 config file (v4)\nfont pango:monospace 8\n";
constexpr const char *kShownWorkspace = "1";
constexpr const char *kOtherWorkspace = "2";

} // namespace

std::unique_ptr<Desktop> startOpenbox(const DesktopRow &row, const DesktopSetting &setting) {
    return std::make_unique<OpenboxDesktop>(row, setting);
}

std::unique_ptr<Desktop> startI3(const DesktopRow &row, const DesktopSetting &setting) {
    return std::make_unique<I3Desktop>(row, setting);
}

OpenboxDesktop::OpenboxDesktop(const DesktopRow &row, const DesktopSetting &setting)
    : XDesktop(row, std::make_unique<Xvfb>(setting.serverArguments)) {
    startWindowManager({requireProgram("openbox", "openbox")});
}

Unseen OpenboxDesktop::hide() {
    x().iconify(windowId());
    awaitAnswer([&] { return x().isIconic(windowId()); }, "not iconic");
    return Unseen::Told;
}

I3Desktop::I3Desktop(const DesktopRow &row, const DesktopSetting &setting)
    : XDesktop(row, std::make_unique<Xvfb>(setting.serverArguments)) {
    const std::string program = requireProgram("i3", "i3-wm");
    requireProgram("i3-msg", "i3-wm");
    const std::string config = files() + "/i3-config";
    std::ofstream(config) << kI3Config;
    startWindowManager({program, "-c", config});
}

void I3Desktop::switchTo(const char *workspace) {
    runTool({requireProgram("i3-msg", "i3-wm"), "workspace", workspace}, clientEnvironment(),
            kStartLimit);
}

Unseen I3Desktop::hide() {
    switchTo(kOtherWorkspace);
    awaitAnswer([&] { return !x().isViewable(windowId()); }, "still viewable");
    return Unseen::Unsaid;
}

void I3Desktop::show() {
    switchTo(kShownWorkspace);
    awaitAnswer([&] { return x().isViewable(windowId()); }, "not shown again");
}
