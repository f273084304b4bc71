#include "wayland_desktops.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSettledLooks = 3;     // 50 ms apart, with the frame where it was
constexpr auto kIdleAfter = 1000ms;  // of no input, for the session to count as idle...
constexpr auto kIdleLimit = 10s;     // ...within this

// The runtime folder for the compositor of `row`, once it is known that it can run here: its user
// can't reach a sanitizer run's preloads in the build folder.
const std::string &runtimeFor(const DesktopRow &row, const std::string &runtime) {
    if (!inheritedSanitizerSettings().empty()) {
        throw NotOnThisDesktop(std::string(row.name) +
                               " in a sanitizer run: its user can't reach the sanitizers' "
                               "preloads in the build folder");
    }
    return runtime;
}

std::string outputMode(double hz) {
    return "output HEADLESS-1 mode 1024x768@" + std::to_string(std::lround(hz)) + "Hz";
}

} // namespace

SwayDesktop::SwayDesktop(const DesktopRow &row, const std::string &runtime)
    : Desktop(row), sway_(row.kind == DesktopKind::Xwayland, runtimeFor(row, runtime)) {}

bool SwayDesktop::waitForFrame(std::chrono::milliseconds limit) {
    return sway_.waitForFrame(kTitle, limit).has_value();
}

std::optional<WindowSeen> SwayDesktop::window() {
    const std::optional<SwayView> shown = view();
    if (!shown) {
        return std::nullopt;
    }
    // A tiling compositor fills its workspace with a window that asks for no fixed size.
    return WindowSeen{shown->width, shown->height, kTitle, shown->floating};
}

std::optional<Picture> SwayDesktop::picture() {
    // Where the window is now, as the compositor has it.
    const std::optional<SwayView> shown = view();
    if (!shown) {
        return std::nullopt;
    }
    const std::optional<ArgbImage> shot = sway_.screenshot(*shown);
    return shot ? std::optional<Picture>(pictureOf(*shot)) : std::nullopt;
}

void SwayDesktop::close() {
    sway_.command("[title=\"^Oskrel$\"] kill");
}

void SwayDesktop::press(const KeyName &key) {
    // A virtual keyboard's key, to the window sway focuses: the one it mapped last.
    sway_.typeKey(key.xkbName);
}

Unseen SwayDesktop::hide() {
    const std::optional<SwayView> shown = view();
    sway_.command("workspace 2");
    // sway tells an X11 window nothing of it, and Xwayland holds none of its frames back where
    // they don't wait for it (Mesa's software OpenGL).
    return shown && shown->xwayland ? Unseen::Unsaid : Unseen::HeldBack;
}

void SwayDesktop::show() {
    sway_.command("workspace 1");
}

::testing::AssertionResult SwayDesktop::leavesSessionFreeToLock() {
    const std::optional<SwayView> shown = view();
    if (!shown) {
        return ::testing::AssertionFailure() << "the window went away";
    }
    if (shown->inhibitsIdle) {
        return ::testing::AssertionFailure()
               << "the window keeps the output on and the session unlocked";
    }
    return ::testing::AssertionSuccess();
}

void SwayDesktop::setRefresh(double hz) {
    sway_.command(outputMode(hz));
}

LabwcDesktop::LabwcDesktop(const DesktopRow &row, const std::string &runtime)
    : Desktop(row), labwc_(runtimeFor(row, runtime)) {}

std::optional<Picture> LabwcDesktop::frameOnScreen(Area *where) {
    if (!labwc_.hasWindow(kTitle)) {
        return std::nullopt;
    }
    const std::optional<ArgbImage> shot = labwc_.screenshot();
    if (!shot) {
        return std::nullopt;
    }
    const Picture screen = pictureOf(*shot);
    const std::optional<Area> area = frameArea(screen);
    if (!area) {
        return std::nullopt;
    }
    if (where != nullptr) {
        *where = *area;
    }
    return cropped(screen, *area);
}

bool LabwcDesktop::waitForFrame(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    Area settled{-1, -1, 0, 0};
    int looks = 0;
    do {
        Area area;
        const std::optional<Picture> frame = frameOnScreen(&area);
        const bool same = frame && area.x == settled.x && area.y == settled.y &&
                          area.width == settled.width && area.height == settled.height;
        looks = same ? looks + 1 : 1;
        settled = frame ? area : Area{-1, -1, 0, 0};
        if (frame && looks >= kSettledLooks && frame->litUnitCount() > 0) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < deadline);
    return false;
}

std::optional<WindowSeen> LabwcDesktop::window() {
    Area area;
    if (!frameOnScreen(&area)) {
        return std::nullopt;
    }
    // Found by its title; a stacking compositor keeps the size a window asks for, and shows no
    // size hints to anyone.
    return WindowSeen{area.width, area.height, kTitle, std::nullopt};
}

std::optional<Picture> LabwcDesktop::picture() {
    return frameOnScreen();
}

void LabwcDesktop::close() {
    labwc_.toplevel("close", kTitle);
}

void LabwcDesktop::press(const KeyName &key) {
    labwc_.toplevel("focus", kTitle);
    labwc_.typeKey(key.xkbName);
}

Unseen LabwcDesktop::hide() {
    labwc_.toplevel("minimize", kTitle);
    return Unseen::HeldBack;
}

void LabwcDesktop::show() {
    labwc_.toplevel("activate", kTitle);
}

::testing::AssertionResult LabwcDesktop::leavesSessionFreeToLock() {
    // What a locker such as swayidle waits for: the compositor's word that the seat has been idle
    // a while, which it holds back while a window inhibits idling.
    const std::string tool = OSKREL_IDLE_WATCH;
    if (tool.empty()) {
        throw NotOnThisDesktop("the harness's idle watch was not built (Debian's libwayland-dev)");
    }
    Child watch({tool, std::to_string(kIdleAfter.count())}, labwc_.clientEnvironment());
    const auto deadline = Clock::now() + kIdleLimit;
    while (watch.standardOutput().find("idle\n") == std::string::npos) {
        if (!watch.running() && watch.standardOutput().find("idle\n") == std::string::npos) {
            throw NotOnThisDesktop("labwc tells a client nothing of idling: " +
                                   watch.standardError());
        }
        if (Clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "the session did not go idle in " << kIdleLimit.count()
                   << " s with the window shown: it is kept from locking";
        }
        std::this_thread::sleep_for(50ms);
    }
    return ::testing::AssertionSuccess();
}

void LabwcDesktop::setRefresh(double hz) {
    labwc_.setRefresh(hz);
}
