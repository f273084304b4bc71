/*
 * Starts a Wayland compositor in a test's session, hands clients the environment that reaches it,
 * and watches it from outside: its socket, its stderr, /proc, screenshots and a helper that waits
 * for idling. start() repeats startedOnce() until a start gets past the search for an X display or
 * the time for that is up. Each start raises starts_, which ties a note of the X display to the
 * start that wrote it. clientEnvironment() is put together from the socket name startedOnce()
 * found and what useXwayland() stored, so clients, the harness's keyboard among them, come after
 * start().
 */
#include "compositor.h"

#include "harness/cpu_wait.h"
#include "harness/pace.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// wlroots' line when Xwayland finds all its displays (kXwaylandDisplays) taken; labwc then ends,
// sway goes on without.
// With many tests at once (and every root on the machine sharing those displays), one comes free
// soon: the compositor is started again until then.
constexpr const char *kNoXDisplay = "No display available";
constexpr const char *kXSocketFolder = "/tmp/.X11-unix";
constexpr auto kXDisplayWait = 500ms;
// Looked at only after a start that found no display, so it never cuts short one that is still
// under way.
constexpr auto kXDisplayLimit = 120s;
// Which start of the compositor this is, in what it runs: 1, 2, ...
constexpr const char *kStartVariable = "OSKREL_COMPOSITOR_START";

// The compositor's socket in its runtime folder (wayland-0, wayland-1, ...), once it is there.
std::string socketIn(const std::string &folder) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // The type counts as well as the name: libwayland puts a lock file, wayland-0.lock, beside
        // the socket wayland-0, and it has the same prefix.
        if (name.rfind("wayland-", 0) == 0 && entry.is_socket()) {
            return name;
        }
    }
    return "";
}

// The processes `pid` started, and theirs, parents before children.
std::vector<pid_t> descendantsOf(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code gone;
    // The kernel lists children per thread, so every task of the process is read. A process that
    // has gone by now gives an empty walk through `gone` instead of an exception.
    for (const auto &task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            found.push_back(child);
            const std::vector<pid_t> theirs = descendantsOf(child);
            found.insert(found.end(), theirs.begin(), theirs.end());
        }
    }
    return found;
}

} // namespace

// Reads with >>, so spaces and tabs separate alike. `flag` is the caller's to interpret.
std::optional<CompositorView> viewFromFields(const std::string &fields, std::string &flag) {
    std::istringstream read(fields);
    CompositorView found;
    std::string resizable;
    read >> found.area.x >> found.area.y >> found.area.width >> found.area.height >> resizable >>
        flag >> found.appId;
    found.sizeFixed = resizable == "false";
    // Running out of text is no failure here: "10 20 300 200 false normal" has no appId, so the
    // last read ends at the end of the text and appId stays empty. A word where a number belongs,
    // as in "10 x 300 200", stops the read before the end and gives nothing.
    if (!read && !read.eof()) {
        return std::nullopt;
    }
    if (found.area.width <= 0 || found.area.height <= 0) {
        return std::nullopt;
    }
    return found;
}

void HeadlessCompositor::start(const std::string &name, const std::vector<std::string> &argv,
                               const std::vector<std::string> &variables,
                               const std::function<bool()> &ready) {
    // X servers put their sockets in the machine's folder for them, which a machine's start makes
    // for anyone's; one that runs as nobody can't make it for everyone else.
    if (xwaylandWanted() && geteuid() == 0 && !fs::exists(kXSocketFolder)) {
        fs::create_directory(kXSocketFolder);
        // Mode 1777, as /tmp has: anyone may add a socket, and only its owner may remove it. It is
        // set apart from the creation, which the umask would trim.
        fs::permissions(kXSocketFolder, fs::perms::all | fs::perms::sticky_bit);
    }
    const auto displayDeadline = std::chrono::steady_clock::now() + kXDisplayLimit;
    while (!startedOnce(name, argv, variables, ready)) {
        // startedOnce() sets compositor_ before it can return false, so there is a process to
        // stop. One that goes on without X must end here, before the next start replaces the
        // pointer.
        session_.stop(*compositor_);
        if (std::chrono::steady_clock::now() >= displayDeadline) {
            throw std::runtime_error(name + " found no X display free for Xwayland in " +
                                     std::to_string(kXDisplayLimit.count()) + " s");
        }
        std::this_thread::sleep_for(kXDisplayWait);
    }
}

void HeadlessCompositor::startKeyboard() {
    keyboard_ = std::make_unique<HarnessKeyboard>(
        session_, OSKREL_VIRTUAL_KEYBOARD, "libwayland-dev and libxkbcommon-dev",
        HeadlessCompositor::clientEnvironment(), row_.name);
}

bool HeadlessCompositor::startedOnce(const std::string &name, const std::vector<std::string> &argv,
                                     const std::vector<std::string> &environment,
                                     const std::function<bool()> &ready) {
    // A name left from the start before would end the wait for this one's socket.
    waylandDisplay_.clear();
    Launch launch;
    launch.folder = session_.work();
    std::vector<std::string> variables = environment;
    // Raised before the launch, so the compositor and what it runs carry the same number that
    // notedXDisplay() compares with; the first start is 1.
    variables.push_back(kStartVariable + std::string("=") + std::to_string(++starts_));
    compositor_ = &session_.start(Role::Shell, argv, variables, launch);
    // Hung is no progress: a start that goes on running (or waiting for a CPU), as an emulated
    // GNOME Shell's does for minutes, is not.
    ProgressDeadline deadline(session_.keeper(), kHangLimit);
    // `ready` is not called until the socket has a name, so it may itself run clients through
    // clientEnvironment().
    while (waylandDisplay_.empty() || !ready()) {
        const bool ended = !compositor_->running(); // before what it said, which is then whole
        // Looked at before `ended`: a compositor that ends for want of a display is to be started
        // again, not reported as a failure.
        if (compositor_->standardError().find(kNoXDisplay) != std::string::npos) {
            return false;
        }
        if (ended) {
            throw std::runtime_error(name + " ended at start, with " +
                                     describe(compositor_->waitFor(0ms)) + ": " +
                                     compositor_->standardError());
        }
        if (deadline.passed()) {
            throw std::runtime_error(
                name + " not ready after " + std::to_string(deadline.waited().count()) +
                " s, the last " + std::to_string(deadline.limit().count()) +
                " s of them without progress; " +
                (waylandDisplay_.empty() ? "no Wayland socket yet"
                                         : "its socket " + waylandDisplay_ + " there") +
                (xwaylandWanted() ? ", " + xDisplayNoteState_ : "") +
                "; the session's processes: " + whatEachWaitsIn(descendantsOf(session_.keeper())) +
                "; its stderr: " + compositor_->standardError());
        }
        std::this_thread::sleep_for(20ms);
        waylandDisplay_ = socketIn(session_.home());
    }
    return true;
}

HeadlessCompositor::~HeadlessCompositor() = default;

// Built anew at each call: a display given to useXwayland() reaches only the clients started after
// it.
std::vector<std::string> HeadlessCompositor::clientEnvironment() const {
    std::vector<std::string> variables = {"WAYLAND_DISPLAY=" + waylandDisplay_};
    if (!xDisplay_.empty()) {
        variables.push_back("DISPLAY=" + xDisplay_);
    }
    if (!xAuthority_.empty()) {
        variables.push_back("XAUTHORITY=" + xAuthority_);
    }
    return session_.with(variables);
}

void HeadlessCompositor::useXwayland(const std::string &display, const std::string &authority) {
    xDisplay_ = display;
    xAuthority_ = authority;
}

std::string HeadlessCompositor::displayLockedBy(pid_t pid) {
    std::error_code unreadable;
    for (const auto &entry : fs::directory_iterator("/tmp", unreadable)) {
        const std::string name = entry.path().filename().string();
        // The shortest name that fits is ".X0-lock", 8 characters; the size check also keeps the
        // subtraction after it from going below zero.
        if (name.rfind(".X", 0) != 0 || name.size() < 8 ||
            name.compare(name.size() - 5, 5, "-lock") != 0) {
            continue;
        }
        std::ifstream lock(entry.path());
        pid_t holder = 0;
        if (lock >> holder && holder == pid) {
            // Drops the 2 characters of ".X" and the 5 of "-lock": ".X12-lock" has 9, so 2 are
            // taken from the third on, which gives ":12".
            return ":" + name.substr(2, name.size() - 7);
        }
    }
    return "";
}

namespace {

std::string xDisplayNote(const Session &session) {
    return session.home() + "/x-display";
}

} // namespace

std::string HeadlessCompositor::noteXDisplayCommand() const {
    // Each start's own, so that a note a start given up writes late is known for what it is.
    const std::string note = xDisplayNote(session_);
    // Written under a name with the shell's own pid, then renamed, which replaces the note in one
    // step: a reader finds the old note or the new one, never half a line. The second start's note
    // on display :1 reads "2 :1".
    return std::string("echo \"$") + kStartVariable + " $DISPLAY\" >" + note + ".$$ && mv " + note +
           ".$$ " + note;
}

std::string HeadlessCompositor::notedXDisplay() const {
    std::ifstream note(xDisplayNote(session_));
    unsigned notedStart = 0;
    std::string display;
    note >> notedStart >> display;
    // Asked first, since with no file notedStart stays 0 and would pass for an earlier start's.
    // The state set here goes into startedOnce()'s message when a start hangs.
    if (!note.is_open()) {
        xDisplayNoteState_ = "no note yet of the X display it hands a program";
    } else if (notedStart != starts_) {
        xDisplayNoteState_ = "only a note from an earlier start of it";
        display.clear();
    } else if (display.empty()) {
        xDisplayNoteState_ = "the program it ran was handed no X display";
    }
    return display;
}

std::optional<std::pair<std::string, std::string>> HeadlessCompositor::xwaylandRunning() const {
    // Xwayland's display is the first argument that names one; its authority file follows -auth.
    for (const pid_t running : descendantsOf(session_.keeper())) {
        // The kernel ends comm with a newline, so the comparison has one too.
        if (readFile("/proc/" + std::to_string(running) + "/comm") != "Xwayland\n") {
            continue;
        }
        // The arguments in cmdline are separated by NUL bytes, so one with spaces in it stays
        // whole.
        std::istringstream line(readFile("/proc/" + std::to_string(running) + "/cmdline"));
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(line, argument, '\0');) {
            arguments.push_back(argument);
        }
        std::pair<std::string, std::string> found;
        // Starts past the program's own name. "Xwayland :1 -rootless -auth /run/a" gives ":1" and
        // "/run/a"; without -auth the second stays empty.
        for (size_t i = 1; i < arguments.size(); ++i) {
            if (found.first.empty() && arguments[i].rfind(':', 0) == 0) {
                found.first = arguments[i];
            } else if (arguments[i] == "-auth" && i + 1 < arguments.size()) {
                found.second = arguments[i + 1];
            }
        }
        // An Xwayland that names no display is passed over, and the search goes on to the next
        // process.
        if (!found.first.empty()) {
            return found;
        }
    }
    return std::nullopt;
}

std::string HeadlessCompositor::runClient(const std::vector<std::string> &argv) const {
    return session_.run(argv, clientEnvironment());
}

std::optional<ArgbImage> HeadlessCompositor::screenshot(const std::optional<Area> &area) {
    // Written by the session's user, in its home.
    const std::string file = session_.home() + "/screenshot.png";
    std::vector<std::string> argv = {requireProgram("grim", "grim")};
    if (area) {
        // grim takes the area as one argument, "x,y widthxheight": "10,20 300x200" for 300 by 200
        // pixels at 10,20.
        argv.insert(argv.end(),
                    {"-g", std::to_string(area->x) + "," + std::to_string(area->y) + " " +
                               std::to_string(area->width) + "x" + std::to_string(area->height)});
    }
    argv.push_back(file);
    // Waits for grim to end, and throws if it fails, so the file read next is this shot's and not
    // the one before, which had the same name.
    runClient(argv);
    return readPng(file);
}

void HeadlessCompositor::typeKey(const std::string &name) {
    if (!keyboard_) {
        throw std::logic_error(std::string(row_.name) + " started no keyboard of the harness's");
    }
    keyboard_->type(name);
}

std::optional<CompositorView> HeadlessCompositor::viewByPicture() {
    // The whole output is taken, so the area found in the picture is already in the output's
    // coordinates.
    const std::optional<ArgbImage> shot = screenshot(std::nullopt);
    const std::optional<Area> area = shot ? frameArea(pictureOf(*shot)) : std::nullopt;
    if (!area) {
        return std::nullopt;
    }
    CompositorView found;
    found.area = *area;
    // Taken from the row, as a picture can't tell an X11 window from a Wayland one. The appId,
    // floating and sizeFixed stay unset.
    found.xwayland = xwaylandWanted();
    return found;
}

::testing::AssertionResult HeadlessCompositor::idleNotified() {
    // The helper is a client of its own, told the idle time in milliseconds ("1000"); its line
    // "idle" is the compositor's word passed on.
    Child &watch = session_.start(
        Role::Helper,
        {session_.share(requireBuilt(OSKREL_IDLE_WATCH, "idle watch", "libwayland-dev")),
         std::to_string(kIdleAfter.count())},
        clientEnvironment());
    // Ended with the test, whichever way it goes.
    struct Stopped {
        Session &session;
        Child &watch;
        ~Stopped() { session.stop(watch); }
    } stopped{session_, watch};
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (watch.standardOutput().find("idle\n") == std::string::npos) {
        // The output is read again once the helper has ended: it may have written "idle" and gone
        // between the loop's look and this one. Ending without that line means the case can't be
        // tested here; running on without it until the deadline is a failure.
        if (!watch.running() && watch.standardOutput().find("idle\n") == std::string::npos) {
            throw CannotTestHere(std::string(row_.name) +
                                 " tells a client nothing of idling: " + watch.standardError());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "the session did not go idle in " << kHangLimit.count()
                   << " s with the window shown: it is kept from locking";
        }
        std::this_thread::sleep_for(50ms);
    }
    return ::testing::AssertionSuccess();
}
