#include "compositor.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kReadyLimit = 10s;
// wlroots' line when Xwayland finds all of :0 to :32 taken; labwc then ends, sway goes on without.
// With many tests at once (and every root on the machine sharing those displays), one comes free
// soon: the compositor is started again until then.
constexpr const char *kNoXDisplay = "No display available";
constexpr auto kXDisplayWait = 500ms;
constexpr auto kXDisplayLimit = 120s;

bool asRoot() {
    return geteuid() == 0;
}

// The user that the compositor and its clients run as under root.
struct ClientUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

ClientUser clientUser() {
    passwd entry{};
    passwd *found = nullptr;
    char text[1024];
    if (getpwnam_r("nobody", &entry, text, sizeof text, &found) != 0 || found == nullptr) {
        throw std::runtime_error("no user named nobody to run the compositor as");
    }
    return {entry.pw_uid, entry.pw_gid};
}

void giveToClient(const std::string &path) {
    if (asRoot() && chown(path.c_str(), clientUser().uid, clientUser().gid) != 0) {
        throw std::runtime_error("cannot hand " + path + " to nobody");
    }
}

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
// `limit`.
bool waitForLines(const Child &keyboard, long lines, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string said = keyboard.standardOutput();
        if (std::count(said.begin(), said.end(), '\n') >= lines) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

HeadlessCompositor::HeadlessCompositor(const std::string &runtime)
    : runtime_(runtime.empty() ? work_.path() + "/runtime" : runtime) {
    // The compositor's user passes through this folder to its own inside.
    fs::permissions(work_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    giveToClient(runtime_);
}

void HeadlessCompositor::start(const std::string &name, const std::vector<std::string> &argv,
                               const std::vector<std::string> &variables,
                               const std::function<bool()> &ready) {
    const std::string keyboardTool =
        requireBuilt(OSKREL_VIRTUAL_KEYBOARD, "keyboard", "libwayland-dev and libxkbcommon-dev");
    std::vector<std::string> environment = {"HOME=" + runtime_, "XDG_RUNTIME_DIR=" + runtime_,
                                            "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                            "WLR_LIBINPUT_NO_DEVICES=1"};
    environment.insert(environment.end(), variables.begin(), variables.end());
    const auto displayDeadline = std::chrono::steady_clock::now() + kXDisplayLimit;
    while (!startedOnce(name, asClient(argv), environment, ready)) {
        compositor_->stop(kStopLimit);
        if (std::chrono::steady_clock::now() >= displayDeadline) {
            throw std::runtime_error(name + " found no X display free for Xwayland in " +
                                     std::to_string(kXDisplayLimit.count()) + " s");
        }
        std::this_thread::sleep_for(kXDisplayWait);
    }
    const std::string fifo = work_.path() + "/keys";
    if (mkfifo(fifo.c_str(), 0600) == 0) {
        keys_ = open(fifo.c_str(), O_RDWR); // read and write: it never waits for a reader
    }
    if (keys_ < 0) {
        throw std::runtime_error("cannot make the keyboard's FIFO " + fifo);
    }
    keyboard_ = std::make_unique<Child>(std::vector<std::string>{keyboardTool, fifo},
                                        HeadlessCompositor::clientEnvironment());
    if (!waitForLines(*keyboard_, 1, kReadyLimit)) {
        throw std::runtime_error("no keyboard on " + name + ": " + keyboard_->standardError());
    }
}

bool HeadlessCompositor::startedOnce(const std::string &name, const std::vector<std::string> &argv,
                                     const std::vector<std::string> &environment,
                                     const std::function<bool()> &ready) {
    waylandDisplay_.clear();
    compositor_ = std::make_unique<Child>(argv, environment, work_.path());
    const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (waylandDisplay_.empty() || !ready()) {
        const bool ended = !compositor_->running(); // before what it said, which is then whole
        if (compositor_->standardError().find(kNoXDisplay) != std::string::npos) {
            return false;
        }
        if (ended) {
            throw std::runtime_error(name + " ended at start: " + compositor_->standardError());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(name +
                                     " not ready after 10 s: " + compositor_->standardError());
        }
        std::this_thread::sleep_for(20ms);
        waylandDisplay_ = socketIn(runtime_);
    }
    return true;
}

HeadlessCompositor::~HeadlessCompositor() {
    // The keyboard goes first; the compositor is asked to end, so that it takes its sockets (and
    // Xwayland's) away with it; work_ goes with all in it.
    keyboard_.reset();
    if (keys_ >= 0) {
        close(keys_);
    }
    if (compositor_) {
        compositor_->stop(kStopLimit);
    }
}

pid_t HeadlessCompositor::pid() const {
    return compositor_->pid();
}

std::string HeadlessCompositor::shareProgram(const std::string &program) const {
    std::string copy = runtime_ + "/" + fs::path(program).filename().string();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    giveToClient(copy);
    return copy;
}

std::vector<std::string> HeadlessCompositor::clientEnvironment() const {
    return {"HOME=" + runtime_, "XDG_RUNTIME_DIR=" + runtime_,
            "WAYLAND_DISPLAY=" + waylandDisplay_};
}

std::vector<std::string> HeadlessCompositor::asClient(std::vector<std::string> argv) {
    if (asRoot()) {
        argv.insert(argv.begin(), {requireProgram("setpriv", "util-linux"), "--reuid=nobody",
                                   "--regid=nogroup", "--clear-groups", "--"});
    }
    return argv;
}

std::string HeadlessCompositor::runClient(const std::vector<std::string> &argv) const {
    return runTool(argv, HeadlessCompositor::clientEnvironment());
}

std::optional<ArgbImage> HeadlessCompositor::screenshot(const std::string &area) {
    const std::string file = work_.path() + "/screenshot.png";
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
