#include "sway.h"
#include "screen.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first entry of `folder` whose name starts with `prefix` and ends with `suffix`.
std::string findEntry(const std::string &folder, const std::string &prefix,
                      const std::string &suffix) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return entry.path().string();
        }
    }
    return "";
}

// Every view, tiled or floating, as one line: floating, title, app id, its shell, whether it keeps
// the session from going idle, and its content's rectangle on the output.
constexpr const char *kViews =
    R"(.. | objects | ((.nodes // []) | map(. + {floats: false}))
                   + ((.floating_nodes // []) | map(. + {floats: true}))
       | .[] | select(.type == "con" or .type == "floating_con") | select(.pid != null)
       | [.floats, .name, .app_id // "", .shell, .inhibit_idle, .rect.x + .window_rect.x,
          .rect.y + .window_rect.y, .window_rect.width, .window_rect.height] | @tsv)";

} // namespace

Sway::Sway(bool xwayland, const std::string &runtime) : HeadlessCompositor(runtime) {
    const std::string sway = requireProgram("sway", "sway");
    if (xwayland) {
        requireProgram("Xwayland", "xwayland");
    }
    const std::string config = work() + "/config";
    // Xwayland takes an X display of the machine's: only where a client is to use it.
    std::ofstream(config) << "output HEADLESS-1 resolution " << screenSize() << "\n"
                          << (xwayland ? "" : "xwayland disable\n");
    const std::string displayFile = clientFolder() + "/x-display";
    start("sway", {sway, "-c", config}, {}, [&] {
        socket_ = findEntry(clientFolder(), "sway-ipc.", ".sock");
        if (socket_.empty()) {
            return false;
        }
        if (!xwayland) {
            return true;
        }
        // Xwayland's display is in sway's environment, as sway hands it to what it starts.
        if (!fs::exists(displayFile)) {
            command("exec echo \"$DISPLAY\" >" + displayFile + ".part && mv " + displayFile +
                    ".part " + displayFile);
            std::this_thread::sleep_for(50ms);
        }
        std::ifstream(displayFile) >> xDisplay_;
        if (xDisplay_.empty()) {
            fs::remove(displayFile); // a start's whose Xwayland found no display: asked again
        }
        return !xDisplay_.empty();
    });
}

std::vector<std::string> Sway::clientEnvironment() const {
    std::vector<std::string> environment = HeadlessCompositor::clientEnvironment();
    if (!xDisplay_.empty()) {
        environment.push_back("DISPLAY=" + xDisplay_);
    }
    return environment;
}

std::optional<CompositorView> Sway::view(const std::string &title) {
    const std::string tree = work() + "/tree.json";
    std::ofstream(tree) << runClient(
        {requireProgram("swaymsg", "sway"), "-s", socket_, "-r", "-t", "get_tree"});
    std::istringstream lines(runClient({requireProgram("jq", "jq"), "-r", kViews, tree}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string floats, name, shell, inhibits;
        CompositorView found;
        std::getline(fields, floats, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, found.appId, '\t');
        std::getline(fields, shell, '\t');
        std::getline(fields, inhibits, '\t');
        found.floating = floats == "true";
        found.xwayland = shell == "xwayland";
        found.inhibitsIdle = inhibits == "true";
        fields >> found.area.x >> found.area.y >> found.area.width >> found.area.height;
        if (name == title) {
            return found;
        }
    }
    return std::nullopt;
}

void Sway::ask(WindowRequest request, const std::string &title) {
    switch (request) {
    case WindowRequest::Close:
        // What the compositor's own close binding sends.
        command("[title=\"^" + title + "$\"] kill");
        break;
    case WindowRequest::Focus:
        command("[title=\"^" + title + "$\"] focus");
        break;
    case WindowRequest::Hide:
        command("workspace 2");
        break;
    case WindowRequest::Show:
        command("workspace 1");
        break;
    }
}

void Sway::setRefresh(double hz) {
    command("output HEADLESS-1 mode " + screenSize(hz));
}

::testing::AssertionResult Sway::leavesSessionFreeToLock(const CompositorView &shown) {
    if (shown.inhibitsIdle) {
        return ::testing::AssertionFailure()
               << "the window keeps the output on and the session unlocked";
    }
    return ::testing::AssertionSuccess();
}

void Sway::command(const std::string &text) {
    // swaymsg ends with a failure status when sway refuses the command.
    runClient({requireProgram("swaymsg", "sway"), "-s", socket_, text});
}
