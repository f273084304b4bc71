// A private, headless Wayland compositor (sway, drawing with pixman) for one group of tests. sway
// refuses to run as root, so under root it and the clients it serves run as nobody.
#pragma once

#include "png_image.h"
#include "process.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where a window's content lies on the output, and how the compositor holds it.
struct SwayView {
    std::string appId;
    bool floating = false;
    bool inhibitsIdle = false; // the output may not blank nor the session lock while it shows
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const SwayView &other) const {
        return appId == other.appId && floating == other.floating &&
               inhibitsIdle == other.inhibitsIdle && x == other.x && y == other.y &&
               width == other.width && height == other.height;
    }
};

class Sway {
  public:
    Sway(); // returns once the compositor takes clients, commands and keys
    ~Sway();
    Sway(const Sway &) = delete;
    Sway &operator=(const Sway &) = delete;

    // A copy of `program` that the compositor's user can run.
    std::string shareProgram(const std::string &program) const;
    // A client's environment: this compositor's runtime folder and socket, and no X display.
    std::vector<std::string> clientEnvironment() const;
    // A folder the compositor's user may write in.
    const std::string &clientFolder() const { return runtime_; }
    // `argv` run as the compositor's user.
    static std::vector<std::string> asClient(std::vector<std::string> argv);

    // The view titled `title`, once it shows lines and has stayed where it is for a few looks
    // (the compositor may still move it, or add or take away its title bar, just after it maps).
    std::optional<SwayView> waitForFrame(const std::string &title, std::chrono::milliseconds limit);
    std::optional<SwayView> view(const std::string &title);
    std::optional<ArgbImage> screenshot(const SwayView &shown);
    // Presses and releases the key of that XKB name (e.g. "Escape", "a", "space") on the
    // compositor's keyboard, to the focused window, once the compositor has taken it.
    void typeKey(const std::string &name);
    // Sends a command as swaymsg does (e.g. "[title=...] kill", the compositor's close request);
    // throws when sway refuses it.
    void command(const std::string &text);

  private:
    std::string run(const std::vector<std::string> &argv) const; // its standard output
    TempDir work_;
    std::string runtime_; // XDG_RUNTIME_DIR of the compositor and its clients
    std::string socket_;  // sway's IPC socket
    std::unique_ptr<Child> sway_;
    // A virtual keyboard, there before any client, as a real one is (headless sway has none), and
    // the FIFO its keys are written to.
    std::unique_ptr<Child> keyboard_;
    int keys_ = -1;
    int keysSent_ = 0;
};
