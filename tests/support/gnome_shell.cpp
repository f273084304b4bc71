// A private headless GNOME Shell, driven through its own D-Bus interfaces.
#include "gnome_shell.h"
#include "screen.h"

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The text of a quoted string that starts at `at` ('...' or "..."), up to its closing quote, with
// its escapes taken as GVariant's text form and JSON both write them.
std::string unquoted(const std::string &text, size_t at) {
    const char quote = text.at(at);
    std::string value;
    for (size_t i = at + 1; i < text.size() && text[i] != quote; ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            value += text[i];
            continue;
        }
        const char escaped = text[++i];
        switch (escaped) {
        case 'n':
            value += '\n';
            break;
        case 't':
            value += '\t';
            break;
        case 'u':
            value += static_cast<char>(std::stoi(text.substr(i + 1, 4), nullptr, 16));
            i += 4;
            break;
        default:
            value += escaped;
        }
    }
    return value;
}

// The text of a JSON string ("..."); JSON that is no string, as it is.
std::string jsonText(const std::string &json) {
    return !json.empty() && json.front() == '"' ? unquoted(json, 0) : json;
}

// The script's prelude that finds the window titled `title` as `w` (undefined where none is).
std::string windowTitled(const std::string &title) {
    return "const w = global.get_window_actors().map(a => a.get_meta_window())"
           ".find(w => w.get_title() === " +
           javaScript(title) + "); ";
}

// GNOME Shell 43 starts ibus-daemon with a JavaScript callback that runs in a forked copy of
// itself before the new program does, and that copy can stop for good on a lock another of the
// shell's threads held at the fork, the shell waiting on it without end. Under load that was one
// start in about 50 here. A copy of the shell, a child of it still named as it, that waits on a
// lock is that one (the copy has one thread, so no other lets the lock go): it is killed, the shell
// starts without IBus, which the tests don't need, and goes on.
void endDeadlockedCopies(pid_t shell) {
    std::error_code gone;
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(shell) + "/task", gone)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            const std::string folder = "/proc/" + std::to_string(child);
            if (readFile(folder + "/comm") == "gnome-shell\n" &&
                readFile(folder + "/wchan").find("futex") != std::string::npos) {
                kill(child, SIGKILL);
            }
        }
    }
}

// Ends the shell's deadlocked copies while the shell starts up, from a thread of its own: the
// shell makes its copy while it is being asked whether it has started, and the question then
// waits on the shell, which waits on the copy.
class CopyReaper {
  public:
    explicit CopyReaper(pid_t shell)
        : shell_(shell), thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!stopped_) {
                  endDeadlockedCopies(shell_);
                  stop_.wait_for(lock, kLookAgain);
              }
          }) {}
    CopyReaper(const CopyReaper &) = delete;
    CopyReaper &operator=(const CopyReaper &) = delete;
    ~CopyReaper() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        stop_.notify_one();
        thread_.join();
    }
    pid_t shell() const { return shell_; }

  private:
    static constexpr std::chrono::milliseconds kLookAgain{20};
    const pid_t shell_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopped_ = false;
    std::thread thread_; // last: it starts once the rest is made
};

} // namespace

GnomeShell::GnomeShell(Session &session, const DesktopRow &row) : HeadlessCompositor(session, row) {
    std::vector<std::string> command = shellCommand(row);
    command.front() = requireProgram(command.front(), row.packages);
    gdbus();
    // WxH@R, as GNOME Shell 43 and 48 both take it.
    command.insert(command.end(), {"--virtual-monitor",
                                   screenSize() + "@" + std::to_string(std::lround(kRefreshRate))});
    // Its settings in memory, and a session of the kind it runs.
    std::optional<CopyReaper> reaper;
    start("gnome-shell", command, {"GSETTINGS_BACKEND=memory", "XDG_SESSION_TYPE=wayland"}, [&] {
        if (!reaper || reaper->shell() != process().pid()) { // a shell started again has its own
            reaper.emplace(process().pid());
        }
        return tryEval("!Main.layoutManager._startingUp") == std::optional("true");
    });
    // A user's desktop once it has started: no overview over the windows, no banners over them
    // (as root it says "logged in as a privileged user"), nothing animated.
    eval("Main.overview.hide(); Main.messageTray.bannerBlocked = true; "
         "imports.gi.St.Settings.get().inhibit_animations(); "
         "global.oskrelKeyboard = imports.gi.Clutter.get_default_backend().get_default_seat()"
         ".create_virtual_device(imports.gi.Clutter.InputDeviceType.KEYBOARD_DEVICE); ''");
    if (xwaylandWanted()) {
        const std::string said = process().standardError();
        const std::size_t failed = said.find("Error starting X11 services");
        if (failed != std::string::npos) {
            throw NotOnThisDesktop("GNOME Shell could not start its X11 services here (" +
                                   said.substr(failed, said.find('\n', failed) - failed) +
                                   "): it looks for its systemd unit in the cgroup file system");
        }
        const std::string display = jsonText(eval("imports.gi.GLib.getenv('DISPLAY') ?? ''"));
        if (display.empty()) {
            throw std::runtime_error("GNOME Shell started no Xwayland: " + said);
        }
        useXwayland(display, jsonText(eval("imports.gi.GLib.getenv('XAUTHORITY') ?? ''")));
    }
}

std::optional<std::string> GnomeShell::tryEval(const std::string &script) const {
    try {
        return eval(script);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

std::string GnomeShell::eval(const std::string &script) const {
    const std::string answer =
        runClient(busCall({"--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                           "--method", "org.gnome.Shell.Eval", script}));
    // (true, 'RESULT') or (false, 'WHY')
    const std::size_t quote = answer.find_first_of("'\"");
    if (quote == std::string::npos) {
        throw std::runtime_error("GNOME Shell's Eval gave " + answer);
    }
    std::string value = unquoted(answer, quote);
    if (answer.rfind("(true,", 0) != 0) {
        throw std::runtime_error("GNOME Shell refused " + script + ": " + value);
    }
    return value;
}

std::optional<CompositorView> GnomeShell::view(const std::string &title) {
    // A look the shell didn't answer (its call failed, as one did on a busy machine, saying
    // nothing) found no window: the caller looks again, until the hang limit.
    const std::optional<std::string> answer = tryEval(
        "(() => { " + windowTitled(title) +
        "if (!w) return ''; const r = w.frame_rect_to_client_rect(w.get_frame_rect()); "
        "return [r.x, r.y, r.width, r.height, w.allows_resize(), w.get_client_type() === 1, "
        "w.get_wm_class() ?? ''].join('\\t'); })()");
    if (!answer) {
        return std::nullopt;
    }
    const std::string fields = jsonText(*answer);
    // GNOME Shell 50 has a window a moment before it has a size: none yet.
    std::string x11;
    std::optional<CompositorView> found = viewFromFields(fields, x11);
    if (found) {
        found->xwayland = x11 == "true";
    }
    return found;
}

std::optional<std::string> GnomeShell::withheld(const std::string &title) {
    const std::optional<std::string> answer =
        tryEval("(() => { " + windowTitled(title) +
                "if (!w) return ''; const r = w.get_frame_rect(); "
                "return w.is_hidden() || r.width === 0 || r.height === 0 ? "
                "`GNOME Shell has the window, ${r.width}x${r.height}, hidden: ${w.is_hidden()}` : "
                "''; })()");
    const std::string said = answer ? jsonText(*answer) : "";
    return said.empty() ? std::nullopt : std::optional(said);
}

void GnomeShell::ask(WindowRequest request, const std::string &title) {
    // What the shell itself does for a title bar's close, a click, the minimize button, and a
    // click on the window in the overview.
    constexpr const char *kRequests[] = {
        "w.delete(global.get_current_time());",
        "w.activate(global.get_current_time());",
        "w.minimize();",
        "w.unminimize(); w.activate(global.get_current_time());",
    };
    const std::string done =
        jsonText(eval("(() => { " + windowTitled(title) + "if (!w) return 'none'; " +
                      kRequests[static_cast<int>(request)] + " return 'done'; })()"));
    if (done != "done") {
        throw std::runtime_error("GNOME Shell has no window titled " + title);
    }
}

void GnomeShell::setRefresh(double) {
    throw NotOnThisDesktop("GNOME Shell's virtual monitor has one mode");
}

::testing::AssertionResult GnomeShell::leavesSessionFreeToLock(const CompositorView &) {
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    for (;;) {
        const std::string answer =
            runClient(busCall({"--dest", "org.gnome.Mutter.IdleMonitor", "--object-path",
                               "/org/gnome/Mutter/IdleMonitor/Core", "--method",
                               "org.gnome.Mutter.IdleMonitor.GetIdletime"}));
        // (uint64 MILLISECONDS,)
        const std::size_t digits = answer.find_first_of("0123456789", answer.find(' '));
        if (digits != std::string::npos && std::stol(answer.substr(digits)) >= kIdleAfter.count()) {
            // Idle, which is all the shell tells (its row's Idle::IdleOnly): a program that
            // inhibits the screensaver asks the session bus's org.freedesktop.ScreenSaver, which
            // gnome-settings-daemon hands to gnome-session, and no gnome-session runs here.
            return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "the session did not go idle in " << kHangLimit.count()
                   << " s with the window shown: " << answer;
        }
        std::this_thread::sleep_for(100ms);
    }
}

std::optional<ArgbImage> GnomeShell::screenshot(const std::optional<Area> &area) {
    const Area whole{0, 0, kScreenWidth, kScreenHeight};
    const Area &taken = area ? *area : whole;
    // Written by the shell, as the session's user, in its home.
    const std::string file = session().home() + "/screenshot.png";
    std::filesystem::remove(file);
    runClient(busCall({"--dest", "org.gnome.Shell.Screenshot", "--object-path",
                       "/org/gnome/Shell/Screenshot", "--method",
                       "org.gnome.Shell.Screenshot.ScreenshotArea", std::to_string(taken.x),
                       std::to_string(taken.y), std::to_string(taken.width),
                       std::to_string(taken.height), "false", file}));
    return readPng(file);
}

void GnomeShell::typeKey(const std::string &name) {
    // Pressed and released on the shell's own seat, by its keyval: the key's XKB name.
    eval("(() => { const C = imports.gi.Clutter; const t = imports.gi.GLib.get_monotonic_time(); "
         "const key = C['KEY_' + " +
         javaScript(name) +
         "]; global.oskrelKeyboard.notify_keyval(t, key, C.KeyState.PRESSED); "
         "global.oskrelKeyboard.notify_keyval(t + 1000, key, C.KeyState.RELEASED); return ''; "
         "})()");
}
