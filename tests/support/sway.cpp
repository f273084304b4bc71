#include "sway.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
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
constexpr int kSettledLooks = 3; // 50 ms apart
// The first name sway takes; its runtime folder is its own, so it is always free.
constexpr const char *kWaylandDisplay = "wayland-1";

bool asRoot() {
    return geteuid() == 0;
}

// The user that sway and its clients run as under root.
struct ClientUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

ClientUser clientUser() {
    passwd entry{};
    passwd *found = nullptr;
    char text[1024];
    if (getpwnam_r("nobody", &entry, text, sizeof text, &found) != 0 || found == nullptr) {
        throw std::runtime_error("no user named nobody to run sway as");
    }
    return {entry.pw_uid, entry.pw_gid};
}

void giveToClient(const std::string &path) {
    if (asRoot() && chown(path.c_str(), clientUser().uid, clientUser().gid) != 0) {
        throw std::runtime_error("cannot hand " + path + " to nobody");
    }
}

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

// Every view, tiled or floating, as one line: floating, title, app id, whether it keeps the
// session from going idle, and its content's rectangle on the output.
constexpr const char *kViews =
    R"(.. | objects | ((.nodes // []) | map(. + {floats: false}))
                   + ((.floating_nodes // []) | map(. + {floats: true}))
       | .[] | select(.type == "con" or .type == "floating_con") | select(.pid != null)
       | [.floats, .name, .app_id, .inhibit_idle, .rect.x + .window_rect.x, .rect.y + .window_rect.y,
          .window_rect.width, .window_rect.height] | @tsv)";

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

Sway::Sway() {
    // The compositor's user passes through this folder to its own inside.
    fs::permissions(work_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    runtime_ = work_.path() + "/runtime";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    giveToClient(runtime_);
    const std::string config = work_.path() + "/config";
    std::ofstream(config) << "output HEADLESS-1 resolution 1024x768\n";

    std::vector<std::string> environment = clientEnvironment();
    environment.insert(environment.end(), {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                           "WLR_LIBINPUT_NO_DEVICES=1"});
    sway_ = std::make_unique<Child>(asClient({SWAY_PROGRAM, "-c", config}), environment);
    const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (socket_.empty() || !fs::exists(runtime_ + "/" + kWaylandDisplay)) {
        if (!sway_->running()) {
            throw std::runtime_error("sway ended at start: " + sway_->standardError());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("sway not ready after 10 s: " + sway_->standardError());
        }
        std::this_thread::sleep_for(20ms);
        socket_ = findEntry(runtime_, "sway-ipc.", ".sock");
    }
    const std::string fifo = work_.path() + "/keys";
    if (mkfifo(fifo.c_str(), 0600) == 0) {
        keys_ = open(fifo.c_str(), O_RDWR); // read and write: it never waits for a reader
    }
    if (keys_ < 0) {
        throw std::runtime_error("cannot make the keyboard's FIFO " + fifo);
    }
    keyboard_ = std::make_unique<Child>(std::vector<std::string>{OSKREL_VIRTUAL_KEYBOARD, fifo},
                                        clientEnvironment());
    if (!waitForLines(*keyboard_, 1, kReadyLimit)) {
        throw std::runtime_error("no keyboard on sway: " + keyboard_->standardError());
    }
}

Sway::~Sway() {
    // The keyboard goes before the compositor, which the Child ends; work_ goes with all in it.
    keyboard_.reset();
    if (keys_ >= 0) {
        close(keys_);
    }
}

std::string Sway::shareProgram(const std::string &program) const {
    std::string copy = runtime_ + "/" + fs::path(program).filename().string();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    giveToClient(copy);
    return copy;
}

std::vector<std::string> Sway::clientEnvironment() const {
    return {"HOME=" + runtime_, "XDG_RUNTIME_DIR=" + runtime_,
            std::string("WAYLAND_DISPLAY=") + kWaylandDisplay};
}

std::vector<std::string> Sway::asClient(std::vector<std::string> argv) {
    if (asRoot()) {
        argv.insert(argv.begin(),
                    {SETPRIV_PROGRAM, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    }
    return argv;
}

std::string Sway::run(const std::vector<std::string> &argv) const {
    Child tool(argv, clientEnvironment());
    const auto ending = tool.waitFor(10s);
    if (!ending || !ending->exited || ending->status != 0) {
        throw std::runtime_error(argv[0] + " failed: " + tool.standardError());
    }
    return tool.standardOutput();
}

std::optional<SwayView> Sway::view(const std::string &title) {
    const std::string tree = work_.path() + "/tree.json";
    std::ofstream(tree) << run({SWAYMSG_PROGRAM, "-s", socket_, "-r", "-t", "get_tree"});
    std::istringstream lines(run({JQ_PROGRAM, "-r", kViews, tree}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string floats, name, inhibits;
        SwayView found;
        std::getline(fields, floats, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, found.appId, '\t');
        std::getline(fields, inhibits, '\t');
        found.inhibitsIdle = inhibits == "true";
        fields >> found.x >> found.y >> found.width >> found.height;
        if (name == title) {
            found.floating = floats == "true";
            return found;
        }
    }
    return std::nullopt;
}

std::optional<SwayView> Sway::waitForFrame(const std::string &title,
                                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<SwayView> settled;
    int looks = 0; // in a row, with the view where `settled` has it
    do {
        const auto found = view(title);
        looks = found && found == settled ? looks + 1 : 1;
        settled = found;
        if (settled && looks >= kSettledLooks) {
            const auto shot = screenshot(*settled);
            if (shot && pictureOf(*shot).litUnitCount() > 0 && view(title) == settled) {
                return settled;
            }
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<ArgbImage> Sway::screenshot(const SwayView &shown) {
    const std::string file = work_.path() + "/screenshot.png";
    const std::string area = std::to_string(shown.x) + "," + std::to_string(shown.y) + " " +
                             std::to_string(shown.width) + "x" + std::to_string(shown.height);
    run({GRIM_PROGRAM, "-g", area, file});
    return readPng(file);
}

void Sway::typeKey(const std::string &name) {
    const std::string line = name + "\n";
    if (write(keys_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        !waitForLines(*keyboard_, 2 + keysSent_++, kReadyLimit)) {
        throw std::runtime_error("the keyboard did not send " + name + ": " +
                                 keyboard_->standardError());
    }
}

void Sway::command(const std::string &text) {
    // swaymsg ends with a failure status when sway refuses the command.
    run({SWAYMSG_PROGRAM, "-s", socket_, text});
}
