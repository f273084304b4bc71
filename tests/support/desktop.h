// The desktops the program is tested on, one row each, and the one interface a test (or, through
// the harness's desktop tool, a script) uses on any of them: start the program in a user's session
// there, look at its window as that desktop shows it, and do to it what a user can.
#pragma once

#include "harness/keys.h"
#include "harness/pace.h"
#include "picture.h"
#include "probed_run.h"
#include "process.h"
#include "session.h"
#include "user_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

class Desktop;
struct DesktopRow;

// What a desktop is started with besides its row: arguments for its X server (e.g. {"-extension",
// "GLX"}), and its session's home and runtime folder where one is named (a pristine root's).
struct DesktopSetting {
    std::vector<std::string> serverArguments;
    std::string runtime;
};

// Starts a row's desktop and returns once it takes clients; throws NotInstalled where the machine
// lacks it. There is one for each way a desktop behaves, each defined beside its class.
using DesktopStart = std::unique_ptr<Desktop> (*)(const DesktopRow &, const DesktopSetting &);
// An X server, with the row's window manager where it names one (it iconifies a window).
std::unique_ptr<Desktop> startXDesktop(const DesktopRow &row, const DesktopSetting &setting);
// i3 on an X server: a window is hidden on another workspace.
std::unique_ptr<Desktop> startI3(const DesktopRow &row, const DesktopSetting &setting);
// A headless wlroots compositor: sway, looked at through its IPC; labwc, through its task bar's
// protocol.
std::unique_ptr<Desktop> startSway(const DesktopRow &row, const DesktopSetting &setting);
std::unique_ptr<Desktop> startLabwc(const DesktopRow &row, const DesktopSetting &setting);
// cage, a kiosk: the one window over the whole output, found there by its picture.
std::unique_ptr<Desktop> startCage(const DesktopRow &row, const DesktopSetting &setting);
// The console, in its test machine: the program takes the display's output.
std::unique_ptr<Desktop> startConsole(const DesktopRow &row, const DesktopSetting &setting);
// GNOME Shell, looked at through its Eval; KWin, through its scripts.
std::unique_ptr<Desktop> startGnomeShell(const DesktopRow &row, const DesktopSetting &setting);
std::unique_ptr<Desktop> startKwin(const DesktopRow &row, const DesktopSetting &setting);

// What shows the windows, and how the program reaches it.
enum class Server : std::uint8_t {
    Xvfb,          // an X server in memory, whose screen has no modes
    XorgWithModes, // Xorg on its dummy driver, with an output whose modes are at kScreenRates
    Wayland,       // the compositor itself, to a Wayland client
    Xwayland,      // the compositor's Xwayland, to an X11 client, as a Wayland session that sets
                   // DISPLAY gives it (GNOME's, KDE's)
    KmsDrm,        // the kernel's display itself, with no window system (the console)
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
    // Nothing can hide it (no window manager): hide() throws NotOnThisDesktop.
    CannotHide,
};

// How a desktop tells a client of the session's idling:
enum class Idle : std::uint8_t {
    // The seat's idle time, held back while a window keeps the session from locking (X11's
    // screensaver extension, a Wayland compositor's idle notifier): whether the session may lock.
    Locks,
    // The idle time alone: what its lock heeds besides, this session doesn't run (GNOME's lock
    // heeds gnome-session's inhibitors).
    IdleOnly,
    // Nothing a client can ask.
    Unknown,
};

// Where a desktop puts a new window:
enum class Placement : std::uint8_t {
    AsAsked,     // where and at the size the program asks (a stacking window manager, or none)
    Tiled,       // tiled, where a window of a fixed size floats at its size (i3, sway)
    WholeOutput, // over the whole output, whatever size it asks (a kiosk)
};

// What a desktop can do for a test besides hiding a window and switching modes (the row's own
// fields): a test that needs what its row can't do is skipped before it starts, saying why
// (lacking()).
struct Abilities {
    Placement places = Placement::AsAsked;
    Idle idle = Idle::Locks;
    bool closes = true;       // closes a window as its user does (a title bar's button)
    bool sendsKeys = true;    // types keys to the focused window
    bool listsWindows = true; // says what windows it has: their titles, sizes and places
};

enum class Ability : std::uint8_t { Close, Keys, Hide, Modes, Idle, Windows, LoseDisplay };

// What the rows can do, by kind of desktop: all of it, placing a window as the program asks, or
// tiling; all but telling whether the session may lock (GNOME's); or next to nothing (a kiosk).
constexpr Abilities kAsAsked{};
constexpr Abilities kTiling{Placement::Tiled};
constexpr Abilities kIdleOnly{Placement::AsAsked, Idle::IdleOnly};
// A kiosk: the window over the whole output, and nothing else a user can do to it; the console
// the same, with a keyboard.
constexpr Abilities kKiosk{Placement::WholeOutput, Idle::Unknown, false, false, false};
constexpr Abilities kConsole{Placement::WholeOutput, Idle::Unknown, false, true, false};

// A desktop is data: what it runs and how it behaves, for the class its start makes (a class is
// written only where a desktop behaves differently).
struct DesktopRow {
    const char *name = ""; // the tests' and the scripts' name for it
    DesktopStart start = nullptr;
    Server server = Server::Xvfb;
    const char *shell = "";    // its window manager's or compositor's command ("" for none)
    const char *services = ""; // the D-Bus services its session's bus may start, space-separated
    bool systemBus = false;    // whether its session needs a stand-in for the system bus
    Unseen hides = Unseen::CannotHide;
    // Where the program's window is X11's (on Xwayland, that of SDL 2), `hides`; where it is
    // Wayland's though X11 is there too (SDL 3 takes Wayland first), this.
    Unseen hidesWaylandWindow = Unseen::CannotHide;
    bool modes = false;        // whether its output has modes to switch the refresh between
    double refreshHz = 0;      // the output's rate at the start, or what the program keeps to where
                               // the desktop reports none (Xvfb, labwc's headless output)
    const char *packages = ""; // its Debian packages; "?" after one that came with a later release
    const char *readme = "";   // its line in the README's table of desktops
    Abilities can;             // the rest of what it can do
    friend std::ostream &operator<<(std::ostream &out, const DesktopRow &row) {
        return out << row.name;
    }
};

inline const DesktopRow kDesktops[] = {
    // name, start, server, shell, services, system bus, hides (X11's, Wayland's window), modes,
    // rate, packages, README's, the rest of what it can do
    {"Xvfb", startXDesktop, Server::Xvfb, "", "", false, Unseen::CannotHide, Unseen::CannotHide,
     false, kRefreshRate, "xvfb", "Xvfb, an X server with no window manager", kAsAsked},
    {"Openbox", startXDesktop, Server::Xvfb, "openbox", "", false, Unseen::Told, Unseen::Told,
     false, kRefreshRate, "xvfb openbox", "openbox on X11", kAsAsked},
    {"Xfwm4", startXDesktop, Server::Xvfb, "xfwm4 --compositor=on", "org.xfce.Xfconf", false,
     Unseen::Told, Unseen::Told, false, kRefreshRate, "xvfb xfwm4 xfconf",
     "xfwm4 on X11 (XFCE's, compositing)", kAsAsked},
    {"Icewm", startXDesktop, Server::Xvfb, "icewm", "", false, Unseen::Told, Unseen::Told, false,
     kRefreshRate, "xvfb icewm", "IceWM on X11 (with its task bar)", kAsAsked},
    {"I3", startI3, Server::Xvfb, "i3", "", false, Unseen::Unsaid, Unseen::Unsaid, false,
     kRefreshRate, "xvfb i3-wm", "i3 on X11 (tiling)", kTiling},
    {"Xorg60Hz", startXDesktop, Server::XorgWithModes, "", "", false, Unseen::CannotHide,
     Unseen::CannotHide, true, kRefreshRate,
     "xserver-xorg-core xserver-xorg-video-dummy xcvt x11-xserver-utils",
     "Xorg with modes at 60 and 144 Hz", kAsAsked},
    {"Xorg144Hz", startXDesktop, Server::XorgWithModes, "", "", false, Unseen::CannotHide,
     Unseen::CannotHide, true, kRaisedRefreshRate,
     "xserver-xorg-core xserver-xorg-video-dummy xcvt x11-xserver-utils",
     "Xorg with modes at 60 and 144 Hz", kAsAsked},
    {"Sway", startSway, Server::Wayland, "sway", "", false, Unseen::HeldBack, Unseen::HeldBack,
     true, kRefreshRate, "sway grim jq", "sway (Wayland, tiling)", kTiling},
    {"Xwayland", startSway, Server::Xwayland, "sway", "", false, Unseen::Unsaid, Unseen::HeldBack,
     true, kRefreshRate, "sway grim jq xwayland", "X11 programs on Xwayland under sway", kTiling},
    {"Labwc", startLabwc, Server::Wayland, "labwc", "", false, Unseen::HeldBack, Unseen::HeldBack,
     true, kRefreshRate, "labwc? wlrctl? wlr-randr? grim",
     "labwc (Wayland, stacking, as Raspberry Pi OS has it)", kAsAsked},
    {"LabwcXwayland", startLabwc, Server::Xwayland, "labwc", "", false, Unseen::Told,
     Unseen::HeldBack, true, kRefreshRate, "labwc? wlrctl? wlr-randr? grim xwayland",
     "X11 programs on Xwayland under labwc", kAsAsked},
    // cage with -d: it draws the title bars (none), as SDL 2 needs where no libdecor plugin is
    // installed; without, the window never shows.
    {"Cage", startCage, Server::Wayland, "cage -d", "", false, Unseen::CannotHide,
     Unseen::CannotHide, false, kRefreshRate, "cage grim", "cage (Wayland, a kiosk)", kKiosk},
    {"CageXwayland", startCage, Server::Xwayland, "cage -d", "", false, Unseen::CannotHide,
     Unseen::CannotHide, false, kRefreshRate, "cage grim xwayland",
     "X11 programs on Xwayland under cage (a kiosk, as on a Raspberry Pi)", kKiosk},
    // The console, in a test machine of its own: Debian's kernel, with the kernel's virtual
    // display built from Debian's source for it.
    {"Console", startConsole, Server::KmsDrm, "", "", false, Unseen::CannotHide, Unseen::CannotHide,
     false, kRefreshRate, "qemu-system-x86? linux-headers-amd64? linux-source? busybox-static zstd",
     "the console, with no desktop (KMS/DRM)", kConsole},
    // GNOME Shell and KWin headless, with nothing that a test's session lacks (unsafe mode lets a
    // caller run scripts and take screenshots, as its extensions and tools do); a GNOME session
    // has the accessibility bus, which GTK asks for (SDL's title bars on Wayland are GTK's).
    {"GnomeShell", startGnomeShell, Server::Wayland,
     "gnome-shell --headless --wayland --unsafe-mode --no-x11", "org.a11y.Bus", true,
     Unseen::HeldBack, Unseen::HeldBack, false, kRefreshRate,
     "gnome-shell at-spi2-core libglib2.0-bin", "GNOME Shell (Wayland)", kIdleOnly},
    {"GnomeXwayland", startGnomeShell, Server::Xwayland,
     "gnome-shell --headless --wayland --unsafe-mode", "org.a11y.Bus", true, Unseen::Told,
     Unseen::HeldBack, false, kRefreshRate, "gnome-shell at-spi2-core libglib2.0-bin xwayland",
     "X11 programs on Xwayland under GNOME Shell", kIdleOnly},
    {"Kwin", startKwin, Server::Wayland,
     "kwin_wayland --virtual --no-lockscreen --no-global-shortcuts --no-kactivities", "", false,
     Unseen::HeldBack, Unseen::HeldBack, false, kRefreshRate,
     "kwin-wayland kwin-style-breeze libglib2.0-bin", "KWin (Wayland, KDE's)", kAsAsked},
    {"KwinXwayland", startKwin, Server::Xwayland,
     "kwin_wayland --virtual --no-lockscreen --no-global-shortcuts --no-kactivities --xwayland", "",
     false, Unseen::Told, Unseen::HeldBack, false, kRefreshRate,
     "kwin-wayland kwin-style-breeze libglib2.0-bin xwayland",
     "X11 programs on Xwayland under KWin", kAsAsked},
};

// The row of that name, or nothing.
const DesktopRow *desktopRow(const std::string &name);
// Why the row's desktop can't do `ability`, for the test that needs it; nothing where it can.
std::optional<std::string> lacking(const DesktopRow &row, Ability ability);
// Skips the test that calls it, saying why, where the row's desktop can't do `ability`.
#define SKIP_WHERE_LACKING(row, ability)                                                           \
    if (const std::optional<std::string> lacks = lacking((row), (ability))) {                      \
        GTEST_SKIP() << *lacks;                                                                    \
    }
// The words of a row's window manager's or compositor's command.
std::vector<std::string> shellCommand(const DesktopRow &row);

// What a desktop cannot do (hide a window with no window manager, change an output with no
// modes): a test of it there says it is skipped, and why.
class NotOnThisDesktop : public CannotTestHere {
  public:
    using CannotTestHere::CannotTestHere;
};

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

// A desktop in a user's session of its own (session.h): what a test does there, whatever the
// desktop.
class Desktop {
  public:
    virtual ~Desktop() = default;
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    const DesktopRow &row() const { return row_; }
    Session &session() { return session_; }
    const Session &session() const { return session_; }

    // Starts the program (ending one started before) in the session on this desktop, with the
    // frame probe preloaded, `variables` and the libraries `preloads` besides, and `arguments` on
    // its command line, and waits for its first frame with lines in it; where none comes, the
    // failure says what the program wrote.
    ::testing::AssertionResult start(const std::vector<std::string> &variables = {},
                                     const std::vector<std::string> &preloads = {},
                                     const std::vector<std::string> &arguments = {});
    Child &program() { return *program_; }
    // The frames the program started last has presented so far, by the probe's count, and the
    // video driver SDL took for it ("x11", "wayland").
    long framesPresented() { return presented_ ? presented_->frames() : 0; }
    std::string videoDriver() { return presented_ ? presented_->videoDriver() : ""; }
    // Where the probe writes its report when the program started last ends, and that report.
    std::string reportPath() const { return files() + "/probe-report"; }
    Report report() const { return Report::read(reportPath()); }
    // Does to the program what a user does: a close, a signal or a key.
    void act(const UserAction &action);

    // Waits for the program's window (titled "Oskrel") to show a drawn frame with lines in it, as
    // long as a hang takes (FirstFrameWait); where none shows, says why it stopped waiting.
    std::optional<std::string> waitForFirstFrame();
    // The same for a program that a script started here, `pid`, whose probe counts its frames in
    // countPath(); it is the one started last from then on.
    std::optional<std::string> waitForFirstFrameOf(pid_t pid);
    std::string countPath() const { return files() + "/frames-presented"; }
    // The window, and its content as it shows now.
    virtual std::optional<WindowSeen> window() = 0;
    virtual std::optional<Picture> picture() = 0;
    // The whole output as it shows now, where the desktop gives pictures of it.
    virtual std::optional<Picture> screen() { return std::nullopt; }
    // The sizes of the modes its output lists, where the program sets the mode (the console);
    // none elsewhere.
    virtual std::vector<std::pair<int, int>> programsModes() { return {}; }
    // Why the desktop gives no pictures of its output here, where it gives none: what the row
    // can't say, as it depends on the desktop's version and the machine (KWin 6 with no GPU);
    // asked before a test starts the program.
    virtual std::optional<std::string> picturesLacking() { return std::nullopt; }
    // As the window manager or compositor closes a window.
    virtual void close() = 0;
    // Presses and releases `key` with the window focused, as its user would.
    virtual void press(const KeyName &key) = 0;
    // Hides the window as its user would (iconified, on a workspace not shown, minimized) and
    // returns once the desktop has it so, saying what that leaves the program with (the row's
    // word); shows it again. Throws NotOnThisDesktop where nothing can hide it.
    Unseen hide();
    virtual void show() = 0;
    // Passes where the session, with the window shown, is free to go idle and lock as the
    // desktop has it; throws NotOnThisDesktop where the desktop can't tell.
    virtual ::testing::AssertionResult leavesSessionFreeToLock() = 0;
    // Switches the output to a mode at `hz`, as a user's display settings do; throws
    // NotOnThisDesktop where it has no modes.
    void setRefresh(double hz);
    // Takes the display away under the program, as a server or a compositor that ends does (asked
    // to end, SIGTERM): the X server, or the compositor, and its Xwayland with it. Nothing else
    // can be asked of the desktop after.
    virtual void loseDisplay() { session_.stopNow(Role::Shell); }

    // What a program of the session's is started with here: its environment (the session's, and
    // the display), the command it runs under (its user's), a copy of a file it can read.
    virtual std::vector<std::string> clientEnvironment() const = 0;
    std::vector<std::string> asClient(std::vector<std::string> argv) const {
        return session_.asUser(std::move(argv));
    }
    std::string share(const std::string &file) const { return session_.share(file); }
    // A folder the program may write its files in (the probe's report, log and count), there as
    // long as the desktop is.
    const std::string &files() const { return session_.home(); }
    // The desktop's own processes, that a program there talks to and may wait on, all under the
    // session's keeper: its server, window manager or compositor (and what that starts, an
    // Xwayland), its bus and what the bus starts, its helpers.
    std::vector<pid_t> processes() const { return {session_.keeper()}; }
    // How long they have waited for a CPU so far, all together, in seconds: the machine's time.
    double desktopWaitedForCpu() const;

  protected:
    // In a session as the row's desktop has it: its processes run as nobody under root where it
    // is a compositor, which refuses root, and its bus may start the row's services.
    Desktop(const DesktopRow &row, const DesktopSetting &setting);
    // How the class hides the window (Unseen's row says what that leaves the program with), and
    // switches the output's mode; called only where the row says it can.
    virtual void hideWindow() = 0;
    virtual void switchRefresh(double hz) = 0;
    // How the class waits for that frame: until it shows, or `hung` says the wait is hung.
    virtual bool waitForFrame(const std::function<bool()> &hung) = 0;
    // Where the desktop holds the program's window unshown for good, a fault of its own that
    // no program can mend, what it has of the window; nothing elsewhere.
    virtual std::optional<std::string> windowWithheld() { return std::nullopt; }

  private:
    // Starts the program, as start() says, without waiting.
    void launch(const std::vector<std::string> &variables, const std::vector<std::string> &preloads,
                const std::vector<std::string> &arguments);

    const DesktopRow &row_;
    Session session_; // before every part of the desktop, and ended after them all
    Child *program_ = nullptr;
    std::unique_ptr<LiveFrameCount> presented_;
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
// once SDL has handed it the request and gone within kQuitWithin of its own time. Unasked, the
// request is a close where the desktop can close a window, else the session's end (SIGTERM).
void expectQuitsWhenAsked(Desktop &desktop, const UserAction &request);
void expectQuitsWhenAsked(Desktop &desktop);

// Does `action` once the program has drawn a few frames, with the frame probe preloaded: one that
// quits ends it with status 0, saying nothing, and no frame after a key that quits; any other
// leaves it drawing, and a request to quit then ends it.
void expectActionAnswered(Desktop &desktop, const UserAction &action);
