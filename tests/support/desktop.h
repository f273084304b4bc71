// The desktops the program is tested on, one row each, and the one interface a test (or, through
// the harness's desktop tool, a script) uses on any of them: start the program in a user's session
// there, look at its window as that desktop shows it, and do to it what a user can.
#pragma once

#include "harness/keys.h"
#include "harness/pace.h"
#include "picture.h"
#include "probed_run.h"
#include "process.h"
#include "user_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

class Desktop;
struct DesktopRow;

// What a desktop is started with besides its row: arguments for its X server (e.g. {"-extension",
// "GLX"}), and its compositor's runtime folder where one is named (a pristine root's).
struct DesktopSetting {
    std::vector<std::string> serverArguments;
    std::string runtime;
};

// Starts a row's desktop and returns once it takes clients; throws NotInstalled where the machine
// lacks it. Each is defined beside its desktop's class.
using DesktopStart = std::unique_ptr<Desktop> (*)(const DesktopRow &, const DesktopSetting &);
std::unique_ptr<Desktop> startXvfb(const DesktopRow &row, const DesktopSetting &setting);
std::unique_ptr<Desktop> startOpenbox(const DesktopRow &row, const DesktopSetting &setting);
std::unique_ptr<Desktop> startI3(const DesktopRow &row, const DesktopSetting &setting);
std::unique_ptr<Desktop> startXorgWithModes(const DesktopRow &row, const DesktopSetting &setting);
std::unique_ptr<Desktop> startSway(const DesktopRow &row, const DesktopSetting &setting);
std::unique_ptr<Desktop> startXwayland(const DesktopRow &row, const DesktopSetting &setting);
std::unique_ptr<Desktop> startLabwc(const DesktopRow &row, const DesktopSetting &setting);

// A desktop is its row here and its class; the row holds what starts it.
struct DesktopRow {
    const char *name = ""; // the tests' and the scripts' name for it
    DesktopStart start = nullptr;
    double refreshHz = 0;    // the output's rate at the start, or what the program keeps to where
                             // the desktop reports none (Xvfb, labwc's headless output)
    const char *seenOn = ""; // what a user runs the program on there
    friend std::ostream &operator<<(std::ostream &out, const DesktopRow &row) {
        return out << row.name;
    }
};

inline const DesktopRow kDesktops[] = {
    {"Xvfb", startXvfb, kRefreshRate, "an X server with no window manager"},
    {"Openbox", startOpenbox, kRefreshRate, "X11 under a stacking window manager"},
    {"I3", startI3, kRefreshRate, "X11 under a tiling window manager"},
    {"Xorg60Hz", startXorgWithModes, kRefreshRate, "a real X server at 60 Hz"},
    {"Xorg144Hz", startXorgWithModes, kRaisedRefreshRate, "a real X server at 144 Hz"},
    {"Sway", startSway, kRefreshRate, "a tiling Wayland compositor (wlroots)"},
    {"Xwayland", startXwayland, kRefreshRate,
     "a Wayland session with X11 programs on Xwayland, as GNOME and KDE have it"},
    {"Labwc", startLabwc, kRefreshRate,
     "a stacking Wayland compositor (wlroots), as Raspberry Pi OS has it"},
};

// The row of that name, or nothing.
const DesktopRow *desktopRow(const std::string &name);

// What a desktop cannot do (hide a window with no window manager, change an output with no
// modes): a test of it there says it is skipped, and why.
class NotOnThisDesktop : public CannotTestHere {
  public:
    using CannotTestHere::CannotTestHere;
};

// What hiding a window (Desktop::hide) leaves the program with, as each desktop has it:
enum class Unseen : std::uint8_t {
    // Told: the window system says so (iconified), SDL hands the program the word, and it must
    // draw nothing until the window shows again.
    Told,
    // Held back: the compositor only stops showing it, and holds its frames back (a Wayland
    // window on a workspace not shown): what those frames cost is all it may take.
    HeldBack,
    // Unsaid: nothing the program can read says so and nothing holds its frames back (an X11
    // window on a Wayland workspace not shown, through Xwayland with Mesa's software OpenGL; one
    // on an i3 workspace not shown, whose frame i3 unmaps): it draws on as if shown, and a test of
    // what it takes there is skipped, saying why.
    Unsaid,
    // And where a desktop can't hide a window at all (no window manager), hide() throws
    // NotOnThisDesktop.
};

// The most of a core a window nobody can see may take, as the README promises it, where shown it
// takes `shownShare`: none, beyond taking events, where the window system says so; where the
// compositor only holds its frames back, what those fewer frames cost (2% on SDL 2.26, 6% on SDL
// 2.32 and SDL 3 on sway, where a shown one takes about 19%), or, on a machine where every frame
// costs far more (an emulated one), at most half of what the window takes shown.
constexpr double mostCpuShareUnseen(Unseen how, double shownShare) {
    return how == Unseen::Told ? 0.05 : std::max(0.10, shownShare / 2);
}

// The program's window as a desktop shows it.
struct WindowSeen {
    int width = 0;
    int height = 0;
    std::string title;
    bool x11 = false; // an X11 window (on Xwayland too), not a Wayland one
    // Whether the desktop keeps it at that size: equal minimum and maximum size hints on X, a
    // floating window on a tiling compositor; nothing where a desktop shows neither.
    std::optional<bool> sizeFixed;
};

class Desktop {
  public:
    explicit Desktop(const DesktopRow &row) : row_(row) {}
    virtual ~Desktop() = default;
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    const DesktopRow &row() const { return row_; }

    // Starts the program (ending one started before) in a user's session on this desktop, with the
    // frame probe preloaded, `variables` and the libraries `preloads` besides, and `arguments` on
    // its command line, and waits for its first frame with lines in it; where none comes, the
    // failure says what the program wrote.
    ::testing::AssertionResult start(const std::vector<std::string> &variables = {},
                                     const std::vector<std::string> &preloads = {},
                                     const std::vector<std::string> &arguments = {});
    Child &program() { return *program_; }
    // Where the probe writes its report when the program started last ends, and that report.
    std::string reportPath() const { return files() + "/probe-report"; }
    Report report() const { return Report::read(reportPath()); }
    // Does to the program what a user does: a close, a signal or a key.
    void act(const UserAction &action);

    // Waits for the program's window (titled "Oskrel") to show a drawn frame with lines in it.
    virtual bool waitForFrame(std::chrono::milliseconds limit) = 0;
    // The window, and its content as it shows now.
    virtual std::optional<WindowSeen> window() = 0;
    virtual std::optional<Picture> picture() = 0;
    // As the window manager or compositor closes a window.
    virtual void close() = 0;
    // Presses and releases `key` with the window focused, as its user would.
    virtual void press(const KeyName &key) = 0;
    // Hides the window as its user would (iconified, on a workspace not shown, minimized) and
    // returns once the desktop has it so; shows it again. Throws NotOnThisDesktop where it can't.
    virtual Unseen hide() = 0;
    virtual void show() = 0;
    // Passes where the session, with the window shown, is free to go idle and lock as the
    // desktop has it; throws NotOnThisDesktop where the desktop can't tell.
    virtual ::testing::AssertionResult leavesSessionFreeToLock() = 0;
    // Switches the output to a mode at `hz`, as a user's display settings do; throws
    // NotOnThisDesktop where it has no modes.
    virtual void setRefresh(double hz) = 0;

    // What a program of the session's is started with here: its environment (a home, a runtime
    // folder, the display), the command it runs under (another user's), a copy of a file it can
    // read.
    virtual std::vector<std::string> clientEnvironment() const = 0;
    virtual std::vector<std::string> asClient(std::vector<std::string> argv) const { return argv; }
    virtual std::string share(const std::string &file) const { return file; }
    // A folder the program may write its files in (the probe's report, log and count), there as
    // long as the desktop is.
    virtual std::string files() const = 0;
    // The desktop's own processes, that a program there talks to and may wait on: its X server
    // and window manager, its compositor (and what that starts, an Xwayland).
    virtual std::vector<pid_t> processes() const = 0;

  private:
    const DesktopRow &row_;
    std::unique_ptr<Child> program_;
};

// Starts the desktop of `row`, by what the row holds, with `setting`, and returns once it takes
// clients. Throws NotInstalled where the machine lacks it.
std::unique_ptr<Desktop> startDesktop(const DesktopRow &row, const DesktopSetting &setting = {});

// A fixture's base for tests on a desktop: `desktop` is the row's, one for all the tests of this
// process that use it, started at the first.
class OnDesktop {
  protected:
    // For SetUp: where the row's desktop isn't installed the test is skipped, saying why; where it
    // doesn't start the test fails.
    void takeDesktop(const DesktopRow &row);
    Desktop *desktop = nullptr;
};

// A test on every desktop: its row is the parameter.
class OnEveryDesktop : public ::testing::TestWithParam<DesktopRow>, protected OnDesktop {
  protected:
    void SetUp() override { takeDesktop(GetParam()); }
};

// Asks the program to quit, and expects it to end with status 0, saying nothing, drawing no frame
// once SDL has handed it the request and gone within kQuitWithin of its own time.
void expectQuitsWhenAsked(Desktop &desktop, const UserAction &request = userActions().front());

// Does `action` once the program has drawn a few frames, with the frame probe preloaded: one that
// quits ends it with status 0, saying nothing, and no frame after a key that quits; any other
// leaves it drawing, and a close then ends it.
void expectActionAnswered(Desktop &desktop, const UserAction &action);
