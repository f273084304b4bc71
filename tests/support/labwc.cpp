#include "labwc.h"
#include "screen.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char *kOutput = "HEADLESS-1";

} // namespace

Labwc::Labwc(Session &session, const DesktopRow &row) : HeadlessCompositor(session, row) {
    std::vector<std::string> command = shellCommand(row);
    command.front() = requireProgram(command.front(), row.packages);
    requireProgram("wlrctl", "wlrctl");
    requireProgram("wlr-randr", "wlr-randr");
    // A folder for its configuration, of labwc's defaults whatever the user's home holds, but for
    // what it runs at its start: where the row's programs reach it through Xwayland, a line that
    // tells the harness the display it gives them.
    const std::string config = session.work() + "/labwc-config";
    std::filesystem::create_directory(config);
    if (xwaylandWanted()) {
        std::ofstream(config + "/autostart") << noteXDisplayCommand() << "\n";
    }
    command.insert(command.end(), {"--config-dir", config});
    start("labwc", command, wlrootsHeadless(), [&] {
        if (!xwaylandWanted()) {
            return true;
        }
        const std::string display = notedXDisplay();
        useXwayland(display);
        return !display.empty();
    });
    startKeyboard();
}

std::optional<CompositorView> Labwc::view(const std::string &title) {
    try {
        runClient({requireProgram("wlrctl", "wlrctl"), "toplevel", "find", "title:" + title});
    } catch (const std::runtime_error &) {
        return std::nullopt; // no window of that title
    }
    return viewByPicture();
}

void Labwc::ask(WindowRequest request, const std::string &title) {
    // wlrctl's names for them, in WindowRequest's order.
    constexpr const char *kActions[] = {"close", "focus", "minimize", "activate"};
    runClient({requireProgram("wlrctl", "wlrctl"), "toplevel", kActions[static_cast<int>(request)],
               "title:" + title});
}

void Labwc::setRefresh(double hz) {
    runClient({requireProgram("wlr-randr", "wlr-randr"), "--output", kOutput, "--custom-mode",
               screenSize(hz)});
}

::testing::AssertionResult Labwc::leavesSessionFreeToLock(const CompositorView &) {
    return idleNotified();
}
