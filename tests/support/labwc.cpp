#include "labwc.h"
#include "screen.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char *kOutput = "HEADLESS-1";
constexpr auto kIdleAfter = 1000ms;     // of no input, for the session to count as idle...
constexpr auto kIdleLimit = kHangLimit; // ...within this: a limit that only catches a hang

} // namespace

Labwc::Labwc(Session &session, const DesktopRow &row) : HeadlessCompositor(session) {
    std::vector<std::string> command = shellCommand(row);
    command.front() = requireProgram(command.front(), row.packages);
    requireProgram("wlrctl", "wlrctl");
    requireProgram("wlr-randr", "wlr-randr");
    // An empty folder for its configuration: labwc's defaults, whatever the user's home holds.
    const std::string config = session.work() + "/labwc-config";
    std::filesystem::create_directory(config);
    command.insert(command.end(), {"--config-dir", config});
    start("labwc", command, {}, [] { return true; });
}

std::optional<CompositorView> Labwc::view(const std::string &title) {
    try {
        runClient({requireProgram("wlrctl", "wlrctl"), "toplevel", "find", "title:" + title});
    } catch (const std::runtime_error &) {
        return std::nullopt; // no window of that title
    }
    const std::optional<ArgbImage> shot = screenshot();
    const std::optional<Area> area = shot ? frameArea(pictureOf(*shot)) : std::nullopt;
    if (!area) {
        return std::nullopt;
    }
    CompositorView found;
    found.area = *area;
    return found;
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
    Child &watch = session().start(
        Role::Helper,
        {session().share(requireBuilt(OSKREL_IDLE_WATCH, "idle watch", "libwayland-dev")),
         std::to_string(kIdleAfter.count())},
        clientEnvironment());
    // Ended with the test, whichever way it goes.
    struct Stopped {
        Session &session;
        Child &watch;
        ~Stopped() { session.stop(watch); }
    } stopped{session(), watch};
    const auto deadline = std::chrono::steady_clock::now() + kIdleLimit;
    while (watch.standardOutput().find("idle\n") == std::string::npos) {
        if (!watch.running() && watch.standardOutput().find("idle\n") == std::string::npos) {
            throw CannotTestHere("labwc tells a client nothing of idling: " +
                                 watch.standardError());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "the session did not go idle in " << kIdleLimit.count()
                   << " s with the window shown: it is kept from locking";
        }
        std::this_thread::sleep_for(50ms);
    }
    return ::testing::AssertionSuccess();
}
