// A private, headless wlroots compositor (sway, labwc) for one group of tests, drawing with pixman,
// in a desktop's session. Such compositors refuse to run as root, so under root the session's
// processes, it and its clients, run as nobody. Each has a keyboard of the harness's, there before
// any client as a real one is, and gives screenshots of its output.
#pragma once

#include "desktop.h"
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
    bool operator==(const CompositorView &other) const {
        return area.x == other.area.x && area.y == other.area.y && area.width == other.area.width &&
               area.height == other.area.height && appId == other.appId &&
               xwayland == other.xwayland && floating == other.floating &&
               inhibitsIdle == other.inhibitsIdle;
    }
};

// What a user asks of a window through the compositor (its title bar, a task bar, a workspace).
enum class WindowRequest : std::uint8_t { Close, Focus, Hide, Show };

class HeadlessCompositor {
  public:
    virtual ~HeadlessCompositor();
    HeadlessCompositor(const HeadlessCompositor &) = delete;
    HeadlessCompositor &operator=(const HeadlessCompositor &) = delete;

    // A client's environment: the session's, this compositor's socket, and no X display.
    virtual std::vector<std::string> clientEnvironment() const;
    // A tool run as a client to its end: its standard output; throws when it fails.
    std::string runClient(const std::vector<std::string> &argv) const;

    // The output's pixels in the area "X,Y WxH" (the whole output where empty).
    std::optional<ArgbImage> screenshot(const std::string &area = "");
    // Presses and releases the key of that XKB name (e.g. "Escape", "a", "space") on the
    // compositor's keyboard, to the focused window, once the compositor has taken it.
    void typeKey(const std::string &name);

    // The window titled `title`, where it is open.
    virtual std::optional<CompositorView> view(const std::string &title) = 0;
    // Asks for `request` on the window titled `title`, as its user would; returns once the
    // compositor has taken it, and throws where it refuses.
    virtual void ask(WindowRequest request, const std::string &title) = 0;
    // Switches the output to a mode at `hz`, as a user's display settings do.
    virtual void setRefresh(double hz) = 0;
    // Passes where the session is free to go idle and lock with `shown` on the output.
    virtual ::testing::AssertionResult leavesSessionFreeToLock(const CompositorView &shown) = 0;

  protected:
    explicit HeadlessCompositor(Session &session) : session_(session) {}
    // Starts `argv`, the compositor, with `variables` besides the headless backend's, and returns
    // once it takes clients and `ready` says so; `name` is for the failure. Where its Xwayland
    // finds no X display free, it is started again once one may be.
    void start(const std::string &name, const std::vector<std::string> &argv,
               const std::vector<std::string> &variables, const std::function<bool()> &ready);
    Session &session() const { return session_; }

  private:
    // Starts the compositor once and waits for it; false where it found no X display for
    // Xwayland, and throws where it ended or hung otherwise.
    bool startedOnce(const std::string &name, const std::vector<std::string> &argv,
                     const std::vector<std::string> &environment,
                     const std::function<bool()> &ready);
    Session &session_;
    std::string waylandDisplay_; // its socket's name in the session's runtime folder
    Child *compositor_ = nullptr;
    // The keyboard, and the FIFO its keys are written to.
    Child *keyboard_ = nullptr;
    int keys_ = -1;
    int keysSent_ = 0;
};
