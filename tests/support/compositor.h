// A private, headless Wayland compositor (sway, labwc, GNOME Shell, KWin) for one group of tests,
// in a desktop's session. Such compositors refuse to run as root, or won't offer a root client
// what they offer their own user's, so under root the session's processes, it and its clients, run
// as nobody. Each takes keys from the harness, there before any client as a real keyboard is, and
// gives screenshots of its output; where the row's programs reach it through Xwayland, its
// clients get Xwayland's display.
#pragma once

#include "desktop.h"
#include "harness_keyboard.h"
#include "picture.h"
#include "png_image.h"
#include "process.h"
#include "session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A window as a compositor shows it.
struct CompositorView {
    Area area;             // its content, on the output
    std::string appId;     // a Wayland client's, where the compositor says; empty for an X11 one's
    bool xwayland = false; // an X11 client's, through Xwayland
    std::optional<bool> floating; // on a tiling compositor; nothing on a stacking one
    bool inhibitsIdle = false;    // the output may not blank nor the session lock while it shows
    // Whether the compositor keeps it at its size: floating on a tiling one, not resizable on one
    // that says; nothing where it says neither.
    std::optional<bool> sizeFixed;
    bool operator==(const CompositorView &other) const {
        return area.x == other.area.x && area.y == other.area.y && area.width == other.area.width &&
               area.height == other.area.height && appId == other.appId &&
               xwayland == other.xwayland && floating == other.floating &&
               inhibitsIdle == other.inhibitsIdle && sizeFixed == other.sizeFixed;
    }
};

// A window as a compositor's script gives it, "x y width height resizable FLAG appId" (spaces or
// tabs), with FLAG, which is the script's own, in flag; nothing where the script gave no window,
// or one without a size yet.
std::optional<CompositorView> viewFromFields(const std::string &fields, std::string &flag);

// How long the seat has no input before a session counts as idle, in the tests of its lock.
constexpr std::chrono::milliseconds kIdleAfter{1000};

// What a wlroots compositor is started with to run headless, drawing with pixman.
inline const std::vector<std::string> &wlrootsHeadless() {
    static const std::vector<std::string> variables = {
        "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
    return variables;
}

// gdbus (GNOME Shell and KWin are asked through their session's bus), and the words of a call on
// that bus that waits for its answer as long as a hang takes: gdbus's own 25 s are soon gone on an
// emulated desktop.
inline std::string gdbus() {
    return requireProgram("gdbus", "libglib2.0-bin");
}
inline std::vector<std::string> busCall(const std::vector<std::string> &words) {
    std::vector<std::string> call = {gdbus(), "call", "--timeout",
                                     std::to_string(static_cast<long>(kHangLimitSeconds)),
                                     "--session"};
    call.insert(call.end(), words.begin(), words.end());
    return call;
}

// `text` as a string of JavaScript's, for the scripts a compositor runs (GNOME Shell's, KWin's).
inline std::string javaScript(const std::string &text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// What a user asks of a window through the compositor (its title bar, a task bar, a workspace).
enum class WindowRequest : std::uint8_t { Close, Focus, Hide, Show };

class HeadlessCompositor {
  public:
    virtual ~HeadlessCompositor();
    HeadlessCompositor(const HeadlessCompositor &) = delete;
    HeadlessCompositor &operator=(const HeadlessCompositor &) = delete;

    // A client's environment: the session's, this compositor's socket, and Xwayland's display
    // where the row's programs reach it through X11.
    std::vector<std::string> clientEnvironment() const;
    // A tool run as a client to its end: its standard output; throws when it fails.
    std::string runClient(const std::vector<std::string> &argv) const;

    // The output's pixels in `area` (the whole output where none), as wlroots' screencopy gives
    // them (grim); a compositor without it gives them its own way.
    virtual std::optional<ArgbImage> screenshot(const std::optional<Area> &area = std::nullopt);
    // The program's window found on the output by its picture, for a compositor that tells a
    // client no window's place: the area its background colour covers (an X11 one's where the row
    // reaches the compositor through Xwayland); nothing where none shows.
    std::optional<CompositorView> viewByPicture();
    // Why it gives no screenshots here, where it gives none.
    virtual std::optional<std::string> noScreenshots() { return std::nullopt; }
    // Presses and releases the key of that XKB name (e.g. "Escape", "a", "space"), to the focused
    // window, once the compositor has taken it: on the harness's keyboard (startKeyboard), or as a
    // compositor takes keys its own way.
    virtual void typeKey(const std::string &name);

    // The window titled `title`, where it is open.
    virtual std::optional<CompositorView> view(const std::string &title) = 0;
    // Where the compositor has the window titled `title` and keeps it unshown for good, what it
    // has of it; nothing where it has no such fault.
    virtual std::optional<std::string> withheld(const std::string & /*title*/) {
        return std::nullopt;
    }
    // Asks for `request` on the window titled `title`, as its user would; returns once the
    // compositor has taken it, and throws where it refuses.
    virtual void ask(WindowRequest request, const std::string &title) = 0;
    // Switches the output to a mode at `hz`, as a user's display settings do.
    virtual void setRefresh(double hz) = 0;
    // Passes where the session is free to go idle and lock with `shown` on the output.
    virtual ::testing::AssertionResult leavesSessionFreeToLock(const CompositorView &shown) = 0;

  protected:
    HeadlessCompositor(Session &session, const DesktopRow &row) : session_(session), row_(row) {}
    // Starts `argv`, the compositor, with `variables`, and returns once it takes clients and
    // `ready` says so; `name` is for the failure. Where its Xwayland finds no X display free
    // (wlroots'), it is started again once one may be.
    void start(const std::string &name, const std::vector<std::string> &argv,
               const std::vector<std::string> &variables, const std::function<bool()> &ready);
    // Starts the harness's keyboard (harness/virtual_keyboard.cpp) once the compositor takes
    // clients: it is in the seat before the program.
    void startKeyboard();
    // As a screen locker (swayidle, say) learns it: the compositor's word (ext_idle_notifier_v1)
    // that the seat has been idle a while, which it holds back while a window inhibits idling.
    // Throws CannotTestHere where the compositor has no such word for a client.
    ::testing::AssertionResult idleNotified();
    // Where the row's programs reach the compositor through Xwayland, Xwayland's display and the
    // file that lets a client in (empty where none), once the compositor says.
    void useXwayland(const std::string &display, const std::string &authority = "");
    // A shell command, for what the compositor runs at its start, that writes down the X display
    // it hands what it starts ($DISPLAY), whole or not at all; and what it wrote, "" until then
    // (or where what is there was written for an earlier start, one that found no display).
    std::string noteXDisplayCommand() const;
    std::string notedXDisplay() const;
    bool xwaylandWanted() const { return row_.server == Server::Xwayland; }
    // The Xwayland the compositor started, from its command line, among the session's processes:
    // its display and authority file; nothing where none runs yet.
    std::optional<std::pair<std::string, std::string>> xwaylandRunning() const;
    // The X display whose lock file (/tmp/.XN-lock) holds `pid`, the process that took it (":N"),
    // or empty.
    static std::string displayLockedBy(pid_t pid);
    Session &session() const { return session_; }
    const DesktopRow &row() const { return row_; }
    // The compositor itself: what it says on stderr (a script's output, for one).
    const Child &process() const { return *compositor_; }

  private:
    // Starts the compositor once and waits for it; false where it found no X display for
    // Xwayland, and throws where it ended or hung otherwise.
    bool startedOnce(const std::string &name, const std::vector<std::string> &argv,
                     const std::vector<std::string> &environment,
                     const std::function<bool()> &ready);
    Session &session_;
    const DesktopRow &row_;
    std::string waylandDisplay_; // its socket's name in the session's runtime folder
    std::string xDisplay_;       // Xwayland's, where the row's programs use it
    std::string xAuthority_;
    unsigned starts_ = 0;                   // of the compositor, so far
    mutable std::string xDisplayNoteState_; // what the last look at that note found, while none
    Child *compositor_ = nullptr;
    std::unique_ptr<HarnessKeyboard> keyboard_;
};
