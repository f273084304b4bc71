#include "compositor.h"

#include "harness/pace.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only ends a wait for a compositor that hangs as it starts: one that ends is said at once.
constexpr std::chrono::seconds kReadyLimit{static_cast<long>(kHangLimitSeconds)};
// wlroots' line when Xwayland finds all of :0 to :32 taken; labwc then ends, sway goes on without.
// With many tests at once (and every root on the machine sharing those displays), one comes free
// soon: the compositor is started again until then.
constexpr const char *kNoXDisplay = "No display available";
constexpr auto kXDisplayWait = 500ms;
constexpr auto kXDisplayLimit = 120s;

// The compositor's socket in its runtime folder (wayland-0, wayland-1, ...), once it is there.
std::string socketIn(const std::string &folder) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("wayland-", 0) == 0 && entry.is_socket()) {
            return name;
        }
    }
    return "";
}

// Whether the keyboard has said `lines` lines in all ("ready", then "sent NAME" a key) within
// `limit`; false at once where it has ended.
bool waitForLines(Child &keyboard, long lines, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool ended = !keyboard.running(); // before what it said, which is then whole
        const std::string said = keyboard.standardOutput();
        if (std::count(said.begin(), said.end(), '\n') >= lines) {
            return true;
        }
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

void HeadlessCompositor::start(const std::string &name, const std::vector<std::string> &argv,
                               const std::vector<std::string> &variables,
                               const std::function<bool()> &ready) {
    const std::string keyboardTool = session_.share(
        requireBuilt(OSKREL_VIRTUAL_KEYBOARD, "keyboard", "libwayland-dev and libxkbcommon-dev"));
    std::vector<std::string> environment = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                            "WLR_LIBINPUT_NO_DEVICES=1"};
    environment.insert(environment.end(), variables.begin(), variables.end());
    const auto displayDeadline = std::chrono::steady_clock::now() + kXDisplayLimit;
    while (!startedOnce(name, argv, environment, ready)) {
        session_.stop(*compositor_);
        if (std::chrono::steady_clock::now() >= displayDeadline) {
            throw std::runtime_error(name + " found no X display free for Xwayland in " +
                                     std::to_string(kXDisplayLimit.count()) + " s");
        }
        std::this_thread::sleep_for(kXDisplayWait);
    }
    // The keyboard, a helper of the session's user, reads its keys from here.
    const std::string fifo = session_.work() + "/keys";
    if (mkfifo(fifo.c_str(), 0600) == 0) {
        keys_ =
            open(fifo.c_str(), O_RDWR | O_CLOEXEC); // read and write: it never waits for a reader
        session_.giveToUser(fifo);
    }
    if (keys_ < 0) {
        throw std::runtime_error("cannot make the keyboard's FIFO " + fifo);
    }
    keyboard_ = &session_.start(Role::Helper, {keyboardTool, fifo},
                                HeadlessCompositor::clientEnvironment());
    if (!waitForLines(*keyboard_, 1, kReadyLimit)) {
        throw std::runtime_error("no keyboard on " + name + ", " +
                                 describe(keyboard_->waitFor(0ms)) + ": " +
                                 keyboard_->standardError());
    }
}

bool HeadlessCompositor::startedOnce(const std::string &name, const std::vector<std::string> &argv,
                                     const std::vector<std::string> &environment,
                                     const std::function<bool()> &ready) {
    waylandDisplay_.clear();
    Launch launch;
    launch.folder = session_.work();
    compositor_ = &session_.start(Role::Shell, argv, environment, launch);
    const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (waylandDisplay_.empty() || !ready()) {
        const bool ended = !compositor_->running(); // before what it said, which is then whole
        if (compositor_->standardError().find(kNoXDisplay) != std::string::npos) {
            return false;
        }
        if (ended) {
            throw std::runtime_error(name + " ended at start, with " +
                                     describe(compositor_->waitFor(0ms)) + ": " +
                                     compositor_->standardError());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(name + " not ready after " +
                                     std::to_string(kReadyLimit.count()) +
                                     " s: " + compositor_->standardError());
        }
        std::this_thread::sleep_for(20ms);
        waylandDisplay_ = socketIn(session_.home());
    }
    return true;
}

HeadlessCompositor::~HeadlessCompositor() {
    // The session stops the keyboard, and then the compositor, which takes its sockets (and
    // Xwayland's) away with it.
    if (keys_ >= 0) {
        close(keys_);
    }
}

std::vector<std::string> HeadlessCompositor::clientEnvironment() const {
    return session_.with({"WAYLAND_DISPLAY=" + waylandDisplay_});
}

std::string HeadlessCompositor::runClient(const std::vector<std::string> &argv) const {
    return session_.run(argv, clientEnvironment());
}

std::optional<ArgbImage> HeadlessCompositor::screenshot(const std::string &area) {
    // Written by the session's user, in its home.
    const std::string file = session_.home() + "/screenshot.png";
    std::vector<std::string> argv = {requireProgram("grim", "grim")};
    if (!area.empty()) {
        argv.insert(argv.end(), {"-g", area});
    }
    argv.push_back(file);
    runClient(argv);
    return readPng(file);
}

void HeadlessCompositor::typeKey(const std::string &name) {
    const std::string line = name + "\n";
    if (write(keys_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        !waitForLines(*keyboard_, 2 + keysSent_++, kReadyLimit)) {
        throw std::runtime_error("the keyboard did not send " + name + ": " +
                                 keyboard_->standardError());
    }
}
