// A private headless sway, with Xwayland only where its clients are to reach it through X11: the
// views in its tree, and its commands.
#pragma once

#include "compositor.h"

#include <optional>
#include <string>

// Where a window's content lies on the output, and how the compositor holds it.
struct SwayView {
    std::string appId;     // a Wayland client's; empty for an X11 client's
    bool xwayland = false; // an X11 client's, through Xwayland
    bool floating = false;
    bool inhibitsIdle = false; // the output may not blank nor the session lock while it shows
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const SwayView &other) const {
        return appId == other.appId && xwayland == other.xwayland && floating == other.floating &&
               inhibitsIdle == other.inhibitsIdle && x == other.x && y == other.y &&
               width == other.width && height == other.height;
    }
};

class Sway : public HeadlessCompositor {
  public:
    // Returns once the compositor takes clients, commands and keys, and, with `xwayland`, once
    // its X display is known. `runtime` as in HeadlessCompositor.
    explicit Sway(bool xwayland, const std::string &runtime = "");

    // With Xwayland, its display too: as a Wayland session gives its programs.
    std::vector<std::string> clientEnvironment() const override;

    // The view titled `title`, once it shows lines and has stayed where it is for a few looks
    // (the compositor may still move it, or add or take away its title bar, just after it maps).
    std::optional<SwayView> waitForFrame(const std::string &title, std::chrono::milliseconds limit);
    std::optional<SwayView> view(const std::string &title);
    std::optional<ArgbImage> screenshot(const SwayView &shown);
    // Sends a command as swaymsg does (e.g. "[title=...] kill", the compositor's close request);
    // throws when sway refuses it.
    void command(const std::string &text);

  private:
    std::string socket_;   // sway's IPC socket
    std::string xDisplay_; // Xwayland's, where it runs
};
