#include "x_desktop.h"

#include "program_checks.h"

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The screensaver comes on after this long without input; only the hang limit ends the wait for
// it, and for the window manager's answers.
constexpr int kScreenSaverTimeout = 2; // seconds, set on the server

// The setting's server arguments reach Xvfb only; XorgWithModes takes the row's refresh rate
// instead.
std::unique_ptr<XServer> serverOf(const DesktopRow &row, const DesktopSetting &setting,
                                  Session &session) {
    if (row.server == Server::XorgWithModes) {
        return std::make_unique<XorgWithModes>(session, row.refreshHz);
    }
    return std::make_unique<Xvfb>(session, setting.serverArguments);
}

} // namespace

std::unique_ptr<Desktop> startXDesktop(const DesktopRow &row, const DesktopSetting &setting) {
    auto desktop = std::make_unique<XDesktop>(row, setting);
    if (row.shell[0] != '\0') {
        desktop->startWindowManager();
    }
    return desktop;
}

// The client connects to the display the server reports, so it needs the server first. modes_ is
// the same object as server_, and null unless the row asked for XorgWithModes.
XDesktop::XDesktop(const DesktopRow &row, const DesktopSetting &setting)
    : Desktop(row, setting), server_(serverOf(row, setting, session())),
      modes_(dynamic_cast<XorgWithModes *>(server_.get())),
      client_(std::make_unique<XClient>(server_->display())) {}

void XDesktop::startWindowManager(const std::vector<std::string> &arguments) {
    std::vector<std::string> command = shellCommand(row());
    command.front() = requireProgram(command.front(), row().packages);
    command.insert(command.end(), arguments.begin(), arguments.end());
    Child &windowManager = session().start(Role::Shell, command, clientEnvironment());
    // A window mapped while the window manager takes the server over can stay unmapped, and
    // SDL 2 waits for its map without end: the program starts on a desktop that is up.
    // Hung is no progress: one that goes on starting (running, or waiting for a CPU), as an
    // emulated one on a busy machine does for minutes, is not.
    ProgressDeadline deadline(session().keeper(), kHangLimit);
    const bool managing = client_->waitForWindowManager([&] { return deadline.passed(); },
                                                        [&] { return windowManager.running(); });
    if (!managing) {
        const std::optional<Ending> ending = windowManager.waitFor(std::chrono::milliseconds(0));
        throw std::runtime_error(
            command.front() +
            (ending ? " ended at start, with " + describe(ending)
                    : " managed no window after " + std::to_string(deadline.waited().count()) +
                          " s, the last " + std::to_string(deadline.limit().count()) +
                          " s of them without progress") +
            ": " + windowManager.standardError());
    }
}

// Tests the condition before the deadline on each turn, so an answer already there returns without
// a sleep.
void XDesktop::awaitAnswer(const std::function<bool()> &done, const std::string &what) const {
    const double waitedBefore = desktopWaitedForCpu();
    const auto deadline = Clock::now() + kHangLimit;
    while (!done()) {
        if (Clock::now() >= deadline) {
            throw std::runtime_error(what + " " + std::to_string(kHangLimit.count()) +
                                     " s after the request, the desktop having waited " +
                                     std::to_string(desktopWaitedForCpu() - waitedBefore) +
                                     " s of them for a CPU");
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<std::string> XDesktop::clientEnvironment() const {
    return session().with({"DISPLAY=" + display()});
}

bool XDesktop::waitForFrame(const std::function<bool()> &hung) {
    const std::optional<Window> shown = client_->waitForFrame(kTitle, hung);
    // Zero stands for no window, so a failed wait also forgets one found earlier.
    window_ = shown.value_or(0);
    return shown.has_value();
}

std::optional<WindowSeen> XDesktop::window() {
    WindowSeen seen;
    if (!client_->size(window_, seen.width, seen.height)) {
        return std::nullopt;
    }
    seen.title = client_->title(window_);
    seen.x11 = true;
    int fixedWidth = 0;
    int fixedHeight = 0;
    // Fixed only if the size in the hints is also the one the window has: 800x600 hinted on a
    // 1024x768 window gives false.
    seen.sizeFixed = client_->fixedSize(window_, fixedWidth, fixedHeight) &&
                     fixedWidth == seen.width && fixedHeight == seen.height;
    return seen;
}

std::optional<Picture> XDesktop::picture() {
    return client_->grab(window_);
}

void XDesktop::close() {
    client_->sendCloseRequest(window_);
}

void XDesktop::press(const KeyName &key) {
    if (!client_->focus(window_, kHangLimit)) {
        ADD_FAILURE() << "the window did not take the focus";
    }
    client_->pressKey(key.keysym);
}

void XDesktop::hideWindow() {
    x().iconify(windowId());
    awaitAnswer([&] { return x().isIconic(windowId()); }, "not iconic");
}

void XDesktop::show() {
    client_->show(window_);
    // A limit of zero makes each call a single look; awaitAnswer does the waiting.
    awaitAnswer([&] { return client_->waitForWindow(kTitle, 0ms).has_value(); }, "not shown again");
}

::testing::AssertionResult XDesktop::leavesSessionFreeToLock() {
    // The server's own screensaver, which a desktop's locker follows: on after a few seconds with
    // no input, unless a client holds it off. Set back afterwards, so that later tests' pictures
    // are not blanked.
    client_->setScreenSaverTimeout(kScreenSaverTimeout);
    const double waitedBefore = desktopWaitedForCpu();
    const auto deadline = Clock::now() + kHangLimit;
    while (!client_->screenSaverOn() && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    // Asked again after the loop, so a screensaver that came on during the last sleep counts, and
    // before the timeout goes back to 0, so the reset can't change the answer.
    const bool on = client_->screenSaverOn();
    client_->setScreenSaverTimeout(0);
    if (!on) {
        return ::testing::AssertionFailure()
               << "the screensaver was kept off for " << kHangLimit.count() << " s (the desktop "
               << "waiting " << desktopWaitedForCpu() - waitedBefore << " s of them for a CPU) "
               << "while the cube turned";
    }
    return ::testing::AssertionSuccess();
}

void XDesktop::loseDisplay() {
    client_.reset();
    session().stopNow(Role::Server);
}

// Needs a desktop whose row names XorgWithModes, as modes_ is null on Xvfb.
void XDesktop::switchRefresh(double hz) {
    modes_->setRefresh(hz);
}
